#include "services/diagnostics/cli/diagnostic_cli.h"

#include "foundation/not_built.h"

namespace pyrrox::diagnostic_cli {

Result<void> run_diagnostic_cli(const std::vector<std::string>&) { return not_built("the diagnostic command line"); }

}  // namespace pyrrox::diagnostic_cli
