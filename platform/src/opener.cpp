/*
 * Starts the given program with the target as its one argument and null standard streams, and
 * returns the child without waiting.
 */
#include "qv_platform/opener.hpp"

#include <string>

namespace qv_platform::opener {

qv::Result<qv::process::Child> start(std::string_view target, const std::filesystem::path& program) {
  // Emptiness is tested first because front() needs a character.
  if (target.empty() || target.front() == '-') return qv::fail("refused to open an address that starts with \"-\"");
  qv::process::SpawnOptions opt;
  opt.program = program;
  opt.args = {std::string(target)};
  opt.in = qv::process::Stdio::Null;
  opt.out = qv::process::Stdio::Null;
  opt.err = qv::process::Stdio::Null;
  return qv::with_context(qv::process::spawn(opt), "start " + program.string());
}

}  // namespace qv_platform::opener
