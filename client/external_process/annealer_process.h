// One run of a local annealer program: started without a shell, fed its
// input through a pipe, its standard output collected through another, all
// under a time-out, on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace liborv::client {

// Produces the program's input piece by piece: each call appends the next
// piece to `out` and returns true, or returns false when nothing is left. The
// input is written as it is produced, so it is never held whole in memory.
using InputProducer = std::function<bool(std::string& out)>;

struct AnnealerRun {
  std::string output;      // everything the program wrote to its standard output
  double elapsed_ms = 0;   // wall-clock duration of the run, whole milliseconds
};

// Runs the program of `words` (its name then its arguments; the name is found
// with FindProgram) with the process's environment and working directory,
// its standard error left as it is.
//
// Its standard output is read from the start, so a program that writes before
// it reads never blocks. The input is written while `timeout_ms` has not run
// out; once it is complete the program's standard input is closed (a program
// that reads to end of file works) and the program has `timeout_ms` more to
// finish its output. A program that exits or closes its input early just
// stops the writing. The output is complete at its end of file; what is
// still unwritten then is dropped.
//
// Failures: no word -> std::invalid_argument "command names no program"; a
// word with a NUL character -> std::invalid_argument "command contains a NUL
// character"; the
// program cannot be found or started -> std::system_error naming it; the
// time-out runs out -> std::runtime_error "Timeout."; a SIGINT while waiting
// -> std::runtime_error "KeyboardInterrupt" (the previous SIGINT handler is
// back in force afterwards). Whatever happens, the program (and anything it
// started in its process group) is killed and reaped before the call returns;
// descriptors of this process other than its three pipes do not reach it.
//
// `max_output` bounds what is kept of the output: a program that writes more
// (one that never stops writing, say) is stopped and the run fails with
// std::runtime_error "The program wrote more than N bytes to its standard
// output.", instead of filling memory until the time-out.
inline constexpr std::size_t kUnboundedOutput = static_cast<std::size_t>(-1);
AnnealerRun RunAnnealerProgram(const std::vector<std::string>& words, std::int64_t timeout_ms,
                               const InputProducer& produce, std::size_t max_output = kUnboundedOutput);

}  // namespace liborv::client
