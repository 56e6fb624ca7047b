// Kernel selection and the block size of the block paths.
#include "kernels.h"

#include <initializer_list>

namespace octafold {
namespace {

bool cpu_has(Kernel k) {
#if defined(__x86_64__) || defined(__i386__)
  // The selection below runs from a static initializer, possibly before
  // the CPU model has been read.
  __builtin_cpu_init();
  switch (k) {
    case Kernel::portable: return true;
    case Kernel::ssse3: return __builtin_cpu_supports("ssse3");
    // The AVX2 decoder kernels count bits with POPCNT, which every AVX2
    // CPU has; a virtual machine may still hide it.
    case Kernel::avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    case Kernel::avx512:
      return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
             __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
             __builtin_cpu_supports("popcnt");
    case Kernel::neon: return false;
  }
  return false;
#elif defined(__aarch64__) && !defined(__AARCH64EB__)
  // Advanced SIMD is part of every AArch64 CPU.
  return k == Kernel::portable || k == Kernel::neon;
#else
  return k == Kernel::portable;
#endif
}

}  // namespace

const KernelOps &ops_of(Kernel k) {
  switch (k) {
    case Kernel::ssse3: return ssse3_ops();
    case Kernel::avx2: return avx2_ops();
    case Kernel::avx512: return avx512_ops();
    case Kernel::neon: return neon_ops();
    case Kernel::portable: break;
  }
  return portable_ops();
}

namespace {

Kernel best_kernel() {
  for (Kernel k : {Kernel::avx512, Kernel::avx2, Kernel::ssse3, Kernel::neon}) {
    if (cpu_has(k)) return k;
  }
  return Kernel::portable;
}

struct Selection {
  Kernel kernel;
  const KernelOps *ops;  // null until chosen
};
constinit Selection g_selection{Kernel::portable, nullptr};

// Per thread, so that a test that shrinks it or forces a kernel does not
// race with coders running in other threads. Initial-exec: eight bytes of static TLS, so the
// shared library needs no __tls_get_addr from the dynamic loader.
constinit thread_local std::size_t t_block [[gnu::tls_model("initial-exec")]] = kMaxBlock;
constinit thread_local Kernel t_forced [[gnu::tls_model("initial-exec")]] = Kernel::portable;
constinit thread_local const KernelOps *t_forced_ops [[gnu::tls_model("initial-exec")]] = nullptr;

// Chosen at the first use, which may come from another static initializer;
// only tests change it afterwards.
Selection &selection() {
  if (g_selection.ops == nullptr) {
    g_selection.kernel = best_kernel();
    g_selection.ops = &ops_of(g_selection.kernel);
  }
  return g_selection;
}

// Chooses before main, so that threads started later only read.
[[maybe_unused]] const bool g_chosen_at_start = selection().ops != nullptr;

}  // namespace

const KernelOps &kernel_ops() { return t_forced_ops != nullptr ? *t_forced_ops : *selection().ops; }
Kernel active_kernel() { return t_forced_ops != nullptr ? t_forced : selection().kernel; }
bool kernel_supported(Kernel k) { return cpu_has(k); }

bool force_kernel(Kernel k) {
  if (!cpu_has(k)) return false;
  t_forced = k;
  t_forced_ops = &ops_of(k);
  return true;
}

void set_block_size(std::size_t bytes) {
  t_block = bytes < 1 ? 1 : bytes > kMaxBlock ? kMaxBlock : bytes;
}
std::size_t block_size() { return t_block; }

}  // namespace octafold
