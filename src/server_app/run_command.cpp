#include "server_app/run_command.hpp"

#include <system_error>

#include "core/os_error.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "server_app/contract.hpp"

namespace veskari {

std::expected<void, std::string> run_command(const std::string& program, const std::vector<std::string>& args) {
  auto result = run_process(ProcessSpec{.program = program, .args = args, .working_dir = {}, .input = {}});
  if (!result) {
    if (result.error().stage == ProcessFailure::Stage::Start)
      return std::unexpected("Could not start " + program + ": " + os_error_text(result.error().error_number));
    return std::unexpected(program + " stopped before Veskari was ready.");
  }
  if (result->exited_zero()) return {};
  const std::string err = lossy_utf8(result->err);
  const auto trimmed = trim_unicode(err);
  if (!trimmed.empty()) return std::unexpected(std::string(trimmed));
  return std::unexpected(program + " stopped before Veskari was ready.");
}

std::expected<std::filesystem::path, std::string> instance_python(const std::filesystem::path& folder) {
  auto python = contract::venv_python(folder);
  std::error_code ec;
  if (std::filesystem::is_regular_file(python, ec)) return python;
  return std::unexpected("Veskari's local Python environment is missing.");
}

}  // namespace veskari
