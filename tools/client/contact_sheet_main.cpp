// vantorel-contact-sheet: PNG frames side by side in one PNG.
#include <limits>
#include <string>
#include <vector>

#include "client/contact_sheet.h"
#include "session/run_tool.h"

namespace {

using namespace vantorel;

// Turns the command line into Options, has contact_sheet_of_files build the sheet and writes it as
// a PNG. parse runs ahead of run and guarantees at least one frame unless help is asked for; run
// counts on that when it takes the frame count as the number of columns.
const char* const usage =
    "Usage: vantorel-contact-sheet [--columns N] OUT.png FRAME.png...\n\n"
    "Writes the frames side by side into OUT.png, left to right in rows of N (default: all in one\n"
    "row), each in a cell as large as the largest frame, on white.\n";

struct Options {
  bool help = false;
  int columns = 0;  // 0 or less: all in one row
  std::filesystem::path out;
  std::vector<std::filesystem::path> frames;
};

Options parse(const std::vector<std::string>& args) {
  using session::Option;
  static const session::OptionTable table(
      {Option::flag("--help").alias("-h"),
       Option::whole("--columns", "N", std::numeric_limits<int>::min(), std::numeric_limits<int>::max()).fallback("0")});
  const session::Arguments a = table.parse(args);
  Options o;
  o.help = a.flag("--help");
  // Help returns ahead of the count check below, so --help works without file names.
  if (o.help) return o;
  o.columns = int(a.whole("--columns"));
  if (a.positional().size() < 2) throw session::UsageError("an output file and at least one frame are needed");
  o.out = a.positional()[0];
  o.frames.assign(a.positional().begin() + 1, a.positional().end());
  return o;
}

// Any failure is told with the usage, as a command line that names frames it cannot use.
int run(const Options& o) {
  try {
    // Zero or negative columns become the frame count: three frames without --columns give 3
    // columns, one row, so the layout is not refused for having no columns.
    const client::RgbaImage sheet = client::contact_sheet_of_files(o.frames, o.columns > 0 ? o.columns : int(o.frames.size()));
    client::write_rgba_png(o.out, sheet.pixels, sheet.size);
  } catch (const std::exception& e) {
    throw session::UsageError(e.what());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return session::run_tool<Options>({"vantorel-contact-sheet", usage}, argc, argv, parse, run);
}
