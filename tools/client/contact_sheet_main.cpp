// vantorel-contact-sheet: PNG frames side by side in one PNG.
#include <iostream>
#include <string>
#include <vector>

#include "client/contact_sheet.h"

int main(int argc, char** argv) {
  using namespace vantorel::client;
  const std::string usage =
      "Usage: vantorel-contact-sheet [--columns N] OUT.png FRAME.png...\n\n"
      "Writes the frames side by side into OUT.png, left to right in rows of N (default: all in one\n"
      "row), each in a cell as large as the largest frame, on white.\n";
  std::vector<std::string> args(argv + 1, argv + argc);
  int columns = 0;
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << usage;
    return 0;
  }
  try {
    if (args.size() >= 2 && args[0] == "--columns") {
      columns = std::stoi(args[1]);
      args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() < 2) throw std::invalid_argument("an output file and at least one frame are needed");
    const std::vector<std::filesystem::path> frames(args.begin() + 1, args.end());
    const RgbaImage sheet = contact_sheet_of_files(frames, columns > 0 ? columns : int(frames.size()));
    write_rgba_png(args[0], sheet.pixels, sheet.size);
  } catch (const std::exception& e) {
    std::cerr << "vantorel-contact-sheet: " << e.what() << "\n" << usage;
    return 2;
  }
  return 0;
}
