/*
 * Runs code under test either in-process or as a forked child, with standard input, output and
 * error bound to temporary files, then reads those files back into an Outcome. call_coder and
 * run_program fill a tmpfile with the input, hand the streams over, and read the output only after
 * the coder returns or the child has been reaped. run_program_streaming instead drains a pipe into
 * the caller's sink before waiting. The rest read and write whole files, make a temporary
 * directory and build biased random bytes.
 */
#include "support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "streams.h"

namespace testing_support {
namespace {

std::string slurp(FILE *f) {
  std::string s;
  // Writers leave the position at the end, so reading starts over from byte 0.
  std::rewind(f);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

FILE *tmp_with(const std::string &data) {
  FILE *f = std::tmpfile();
  if (f == nullptr) throw std::runtime_error("tmpfile failed");
  std::fwrite(data.data(), 1, data.size(), f);
  // Without this the coder or child would see end of file at once.
  std::rewind(f);
  return f;
}

// Starts argv[0] with descriptors 0, 1 and 2 taken from `in`, `out` and
// `err`, in directory `cwd` when that is not empty.
pid_t start(const std::vector<std::string> &argv, int in, int out, int err,
            const std::string &cwd) {
  // Flushes pending stdio output so that the child does not write it a second time.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Exit code 126 marks a failed chdir and 127 a failed execv, so tests can tell them apart in
    // the status.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  if (pid < 0) throw std::runtime_error("fork failed");
  return pid;
}

// 128 + N for death by signal N.
int wait_status(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // For example, death by SIGKILL (9) yields 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

Outcome call_coder(const std::string &input, const std::function<void(FILE *, FILE *)> &coder) {
  FILE *in = tmp_with(input);
  FILE *out = std::tmpfile();
  FILE *err = std::tmpfile();
  streams::with_stderr_to(err, [&] {
    coder(in, out);
    std::fflush(out);
  });
  Outcome o;
  // What the coder left unread: the stream's own buffer first, then the file.
  int c;
  while ((c = std::getc(in)) != EOF) o.rest.push_back(static_cast<char>(c));
  o.out = slurp(out);
  o.err = slurp(err);
  std::fclose(in);
  std::fclose(out);
  std::fclose(err);
  return o;
}

Outcome run_program(const std::vector<std::string> &argv, const std::string &input,
                    const std::string &cwd) {
  FILE *in = tmp_with(input);
  FILE *out = std::tmpfile();
  FILE *err = std::tmpfile();
  const pid_t pid = start(argv, fileno(in), fileno(out), fileno(err), cwd);
  Outcome o;
  o.status = wait_status(pid);
  o.out = slurp(out);
  o.err = slurp(err);
  std::fclose(in);
  std::fclose(out);
  std::fclose(err);
  return o;
}

Outcome run_program_streaming(const std::vector<std::string> &argv,
                              const std::function<void(const char *, std::size_t)> &sink) {
  FILE *in = tmp_with({});
  FILE *err = std::tmpfile();
  int ends[2];
  // The child's dup2 onto descriptor 1 clears close-on-exec there, so only that copy of the write
  // end survives execv.
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = start(argv, fileno(in), ends[1], fileno(err), {});
  // The read loop gets end of file only once every write end is closed, this one included.
  close(ends[1]);
  std::vector<char> buf(1 << 20);
  for (ssize_t n; (n = read(ends[0], buf.data(), buf.size())) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("read from pipe failed");
    sink(buf.data(), static_cast<std::size_t>(n));
  }
  close(ends[0]);
  Outcome o;
  // Reaped only after the pipe is drained, since a child blocked on a full pipe would never exit.
  o.status = wait_status(pid);
  o.err = slurp(err);
  std::fclose(in);
  std::fclose(err);
  return o;
}

std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string &path, const std::string &data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

std::string make_temp_dir() {
  const char *base = std::getenv("TMPDIR");
  std::string templ = std::string(base != nullptr ? base : "/tmp") + "/octafold-test-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return templ;
}

std::string random_bytes(std::mt19937 &rng, std::size_t length, const std::string &favoured,
                         double favoured_share) {
  // With an empty `favoured` the share is 0, so favoured[which(rng)] is never evaluated and the
  // 0..0 range only keeps `which` valid.
  std::bernoulli_distribution pick_favoured(favoured.empty() ? 0.0 : favoured_share);
  std::uniform_int_distribution<std::size_t> which(0, favoured.empty() ? 0 : favoured.size() - 1);
  std::uniform_int_distribution<int> any(0, 255);
  std::string s;
  s.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    // With favoured "ab" and share 0.5, about half the bytes are 'a' or 'b' and the rest uniform
    // in 0-255.
    s.push_back(pick_favoured(rng) ? favoured[which(rng)] : static_cast<char>(any(rng)));
  }
  return s;
}

}  // namespace testing_support
