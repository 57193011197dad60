/*
 * Turns the command line into Options and builds the literal text that answers a connection.
 * Points and matrices arrive as text and are checked number by number; poses leave as records
 * whose 'mat' holds four rows, whether they were typed or found in a depth frame. parse_options
 * refuses bad points and clashing options up front, so reply_text can use the camera without
 * testing for it whenever a depth file is set. Parsing and the help text draw on one shared option
 * table.
 */
#include "detect/detect_options.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "geometry/rotations.h"
#include "peers/frame_limits.h"
#include "session/options.h"
#include "value/literal_reader.h"
#include "value/literal_writer.h"
#include "value/value.h"

namespace vantorel::detect {
namespace {

// Splits at commas and insists that each field is wholly a number. For "0.1,0.2,0.5" the fields
// start at 0, 4 and 8, and the next start, 12, lies past the length 11 and ends the loop.
std::vector<double> numbers_of(const std::string& text) {
  std::vector<double> out;
  std::size_t start = 0;
  // The <= lets an empty last field be seen, so "1,2," and an empty text are refused instead of
  // being cut short silently.
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    double v = 0;
    const char* first = text.data() + start;
    const char* last = text.data() + comma;
    const auto [end, err] = std::from_chars(first, last, v);
    // Comparing end with last refuses trailing text such as "1m". from_chars accepts "inf" and
    // "nan", so finiteness needs its own test.
    if (err != std::errc() || end != last || first == last || !std::isfinite(v))
      throw session::UsageError("--point wants finite numbers separated by commas, got '" + text + "'");
    out.push_back(v);
    start = comma + 1;
  }
  if (out.size() != 3 && out.size() != 6)
    throw session::UsageError("--point wants x,y,z or x,y,z,rx,ry,rz, got '" + text + "'");
  return out;
}

// Reads the matrix by row and column index, so the output order does not depend on how the matrix
// is laid out in memory.
Value rows_of(const geometry::Transform4& X) {
  List rows;
  for (int r = 0; r < 4; ++r) rows.push_back(Value::list({X(r, 0), X(r, 1), X(r, 2), X(r, 3)}));
  return Value(std::move(rows));
}

// Parses the point's text again, as Options keeps it as text. Three numbers mean no rotation;
// numbers_of guarantees 3 or 6, so the indexing below is in range.
Value mat_of(const std::string& point) {
  const std::vector<double> n = numbers_of(point);
  const geometry::Vec3 euler = n.size() == 6 ? geometry::Vec3(n[3], n[4], n[5]) : geometry::Vec3::Zero();
  return rows_of(geometry::make_transform(geometry::Vec3(n[0], n[1], n[2]), geometry::matrix_from_euler(euler)));
}

// `n` rows of `n` numbers written in the literal notation (or JSON), as the server's
// get_intrinsics() and get_extrinsics() answer them.
Eigen::MatrixXd square_rows(const std::string& option, const std::string& text, int n) {
  // Built before parsing because every failure below reports this same message, which names the
  // option and quotes the whole input.
  const std::string wanted = option + " wants " + std::to_string(n) + " rows of " + std::to_string(n) +
                             " numbers such as [[1, 0, 0], ...], got '" + text + "'";
  Value rows;
  try {
    rows = parse_literal(text);
  } catch (const std::exception&) {
    // Replaces the parser's own error, which would not tell the user which option was wrong.
    throw session::UsageError(wanted);
  }
  // The size is checked before any indexing, here for the outer list and in the loop for each row,
  // so a short or ragged matrix is refused instead of read out of range.
  if ((!rows.is_list() && !rows.is_tuple()) || rows.items().size() != std::size_t(n)) throw session::UsageError(wanted);
  Eigen::MatrixXd m(n, n);
  for (int r = 0; r < n; ++r) {
    const Value& row = rows.items()[std::size_t(r)];
    if ((!row.is_list() && !row.is_tuple()) || row.items().size() != std::size_t(n)) throw session::UsageError(wanted);
    for (int c = 0; c < n; ++c) {
      const Value& v = row.items()[std::size_t(c)];
      // The type test must come first, so that as_number() is only asked of a number.
      if (!v.is_number() || !std::isfinite(v.as_number())) throw session::UsageError(wanted);
      m(r, c) = v.as_number();
    }
  }
  return m;
}

// The table is a function-local static, built on the first call and then shared by parse_options
// and usage(). The group names given to in() are the ones usage() asks for, so the two must be
// changed together.
const session::OptionTable& detect_table() {
  using session::Option;
  // Whole numbers are capped at the largest int because parse_options narrows them to int.
  constexpr std::int64_t most = std::numeric_limits<int>::max();
  static const session::OptionTable table(
      {Option::text("--socket", "PATH")
           .help("listen on PATH (a stale socket file there is replaced; where something\n"
                 "answers, nothing is done)"),
       Option::text("--tmp-dir", "DIR").help("listen on DIR/Orbisk.sock (DIR is the server's temporary directory)"),
       Option::whole("--count", "N", 0, most).fallback("0").help("exit after answering N connections (default: serve until stopped)"),
       Option::flag("--help").help("show this text"),
       Option::text("--point", "P")
           .in("fixed")
           .help("a pick point in the camera's frame: position x,y,z in metres, optionally\n"
                 "followed by Euler angles rx,ry,rz in radians (rotations about the fixed X, then\n"
                 "Y, then Z axes); repeat for more points, the first is the one that is picked"),
       Option::text("--reply", "TEXT").in("fixed").help("send TEXT as it stands instead of points (for trying out replies)"),
       Option::text("--depth", "FILE")
           .in("depth")
           .help("the frame's depth, as vantorel-capture-sink writes it and\n"
                 "vantorel-camera-source serves it: a 16-bit grey PNG in millimetres (0 = no\n"
                 "depth), or raw little-endian float32 metres along the optical axis; a regular\n"
                 "file of at most 16384 pixels a side and 16777216 in all"),
       Option::text("--size", "WxH").in("depth").help("the size of a raw float32 file (a PNG carries its own)"),
       Option::text("--intrinsics", "R")
           .in("depth")
           .help("the camera's 3x3 intrinsics as rows, e.g. '[[fx, 0, cx], [0, fy, cy], [0, 0, 1]]'\n"
                 "(the reply of the camera's get_intrinsics())"),
       Option::text("--extrinsics", "R")
           .in("depth")
           .help("the camera's pose in the world as 4x4 rows (the reply of get_extrinsics(),\n"
                 "the matrix the camera hands to detection)"),
       Option::number("--min-height", "M")
           .in("depth")
           .help("metres above the background plane that count as a workpiece (default 0.004)"),
       Option::whole("--min-pixels", "N", 0, most).in("depth").help("smaller blobs are ignored (default 20)"),
       Option::number("--grasp-depth", "M")
           .in("depth")
           .help("pick this far below the workpiece's top, along the world's -z (default 0)")},
      {}, {.option_prefix = "", .positional = false, .joined = false});
  return table;
}

}  // namespace

// Stitches fixed prose together with rows generated from the option table. The option descriptions
// follow the table by themselves, but the synopsis and the explanations here have to be kept in
// step by hand.
std::string usage() {
  return R"(Usage: vantorel-detect (--socket PATH | --tmp-dir DIR) [--point X,Y,Z[,RX,RY,RZ]]...
                      [--reply TEXT] [--count N]
       vantorel-detect (--socket PATH | --tmp-dir DIR) --depth FILE [--size WxH]
                      --intrinsics ROWS --extrinsics ROWS [--min-height M] [--min-pixels N]
                      [--grasp-depth M] [--count N]

An example detection service for vantorel. It listens on a Unix stream socket and answers every
connection with pick points, then closes the connection. It reads nothing from its clients.

)" + detect_table().rows("", 19) + "\nFixed points:\n" + detect_table().rows("fixed", 19) +
         R"(With no --point and no --reply the reply is the empty list [].

Points found in a depth frame (read anew for every connection, so the file may be replaced):
)" + detect_table().rows("depth", 19) +
         R"(The background is the plane through most of the frame's points. Each 4-connected blob of pixels
standing out of it by more than --min-height, and not touching the image border, is a workpiece.
Its centre pixel (r, c) at the blob's median depth z is back-projected as the real camera does
for its point cloud, p = (z (c - cx) / fx, z (r - cy) / fy, z), placed in the world with the
extrinsics, lowered by --grasp-depth, and given the orientation of a tool pointing down, turned
about the vertical to the blob's outline: Euler angles (0, 0, yaw) in the world. The reply holds
that pose in the camera's frame, inverse(extrinsics) * pick, so that the detection plugin's
extrinsics * mat is the pick pose in the world. Blobs come nearest to the camera first; a frame
without any gives the empty list [], and so does a depth file that cannot be read (with a line
on standard error). Each answer is reported on standard output.

Reply format: one value in the literal notation of the command channel, a list of records with
the key 'mat', each the pick point as four rows of four numbers (a homogeneous transform from
the camera's frame), for example for --point 0.1,0.2,0.5:
  [{'mat': [[1.0, 0.0, 0.0, 0.1], [0.0, 1.0, 0.0, 0.2], [0.0, 0.0, 1.0, 0.5], [0.0, 0.0, 0.0, 1.0]]}]
)";
}

// Copies the options first and checks how they combine afterwards, so the checks see the complete
// set whatever order the arguments came in.
Options parse_options(const std::vector<std::string>& args) {
  const session::Arguments a = detect_table().parse(args);
  Options options;
  options.help = a.flag("--help");
  // Returns before the required options are checked, so --help works on its own; the other fields
  // then hold their defaults.
  if (options.help) return options;
  if (a.has("--socket")) options.socket_path = a.text("--socket");
  if (a.has("--tmp-dir")) {
    const std::string& dir = a.text("--tmp-dir");
    // Adds a slash only where one is lacking: "/tmp" and "/tmp/" both give "/tmp/Orbisk.sock". If
    // --socket was given too, this assignment replaces its path.
    options.socket_path = dir + (dir.ends_with('/') ? "" : "/") + "Orbisk.sock";
  }
  for (const std::string& point : a.all("--point")) {
    // Called only for its exception; the numbers are discarded and the text is kept. A bad point
    // thus fails at start-up and not while a reply is being built.
    numbers_of(point);
    options.points.push_back(point);
  }
  if (a.has("--reply")) options.reply = a.text("--reply");
  // Read without has() because the table gives --count a fallback of 0.
  options.count = int(a.whole("--count"));
  if (a.has("--depth")) options.depth_file = a.text("--depth");
  if (a.has("--size")) {
    const peers::FrameSize size = peers::frame_size_option(detect_table(), "--size", a.text("--size"));
    options.raw_width = size.width, options.raw_height = size.height;
  }
  std::optional<geometry::Mat3> intrinsics;
  std::optional<geometry::Transform4> extrinsics;
  // square_rows returns a matrix of run-time size, which must match the fixed-size type it is
  // assigned to; hence the 3 here and the 4 below.
  if (a.has("--intrinsics")) intrinsics = square_rows("--intrinsics", a.text("--intrinsics"), 3);
  if (a.has("--extrinsics")) extrinsics = square_rows("--extrinsics", a.text("--extrinsics"), 4);
  // Settings are overwritten only when given, so the defaults live in PickSettings alone, and the
  // figures quoted in the help text must follow them.
  if (a.has("--min-height")) options.settings.min_height = a.number("--min-height");
  if (a.has("--min-pixels")) options.settings.min_pixels = int(a.whole("--min-pixels"));
  if (a.has("--grasp-depth")) options.settings.grasp_depth = a.number("--grasp-depth");
  if (options.socket_path.empty()) throw session::UsageError("give --socket or --tmp-dir");
  if (options.depth_file) {
    if (!options.points.empty() || options.reply) throw session::UsageError("--depth cannot go with --point or --reply");
    // This is what allows *options.camera to be dereferenced unchecked wherever depth_file is set.
    if (!intrinsics || !extrinsics) throw session::UsageError("--depth needs --intrinsics and --extrinsics");
    // back_project divides by both values. Only their size is tested, so a negative focal length
    // passes.
    if (std::abs((*intrinsics)(0, 0)) < 1e-12 || std::abs((*intrinsics)(1, 1)) < 1e-12)
      throw session::UsageError("--intrinsics needs focal lengths fx and fy other than 0");
    options.camera = CameraModel{*intrinsics, *extrinsics};
  } else if (intrinsics || extrinsics || options.raw_width) {
    // A non-zero raw_width stands for --size here, so these options are refused instead of being
    // ignored without a depth file.
    throw session::UsageError("--intrinsics, --extrinsics and --size belong to --depth");
  }
  return options;
}

// Keeps the order of the picks, so the nearest blob is the first record; no picks give an empty
// list.
std::string reply_of(const std::vector<Pick>& picks) {
  List records;
  for (const Pick& pick : picks) records.push_back(Value(Record{{"mat", rows_of(pick.X_CP)}}));
  return to_literal(Value(std::move(records)));
}

// A depth file takes precedence, then a verbatim reply, then the points; with none of them the
// result is an empty list. Nothing is cached, so each call in depth mode reads the file again.
std::string reply_text(const Options& options) {
  if (options.depth_file) {
    const DepthFrame frame = read_depth_file(*options.depth_file, options.raw_width, options.raw_height);
    return reply_of(find_picks(frame, *options.camera, options.settings));
  }
  if (options.reply) return *options.reply;
  List records;
  for (const std::string& point : options.points) records.push_back(Value(Record{{"mat", mat_of(point)}}));
  return to_literal(Value(std::move(records)));
}

}  // namespace vantorel::detect
