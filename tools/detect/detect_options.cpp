#include "detect/detect_options.h"

#include <charconv>
#include <stdexcept>

#include "geometry/rotations.h"
#include "value/literal_writer.h"
#include "value/value.h"

namespace vantorel::detect {
namespace {

std::vector<double> numbers_of(const std::string& text) {
  std::vector<double> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    double v = 0;
    const char* first = text.data() + start;
    const char* last = text.data() + comma;
    const auto [end, err] = std::from_chars(first, last, v);
    if (err != std::errc() || end != last || first == last)
      throw std::invalid_argument("--point wants numbers separated by commas, got '" + text + "'");
    out.push_back(v);
    start = comma + 1;
  }
  if (out.size() != 3 && out.size() != 6)
    throw std::invalid_argument("--point wants x,y,z or x,y,z,rx,ry,rz, got '" + text + "'");
  return out;
}

Value mat_of(const std::string& point) {
  const std::vector<double> n = numbers_of(point);
  const geometry::Vec3 euler = n.size() == 6 ? geometry::Vec3(n[3], n[4], n[5]) : geometry::Vec3::Zero();
  const geometry::Transform4 X_CP =
      geometry::make_transform(geometry::Vec3(n[0], n[1], n[2]), geometry::matrix_from_euler(euler));
  List rows;
  for (int r = 0; r < 4; ++r) rows.push_back(Value::list({X_CP(r, 0), X_CP(r, 1), X_CP(r, 2), X_CP(r, 3)}));
  return Value(std::move(rows));
}

}  // namespace

std::string usage() {
  return R"(Usage: vantorel-detect (--socket PATH | --tmp-dir DIR) [--point X,Y,Z[,RX,RY,RZ]]...
                      [--reply TEXT] [--count N]

An example detection service for vantorel. It listens on a Unix stream socket and answers every
connection with pick points, then closes the connection. It reads nothing from its clients.

  --socket PATH    listen on PATH
  --tmp-dir DIR    listen on DIR/Orbisk.sock (DIR is the server's temporary directory)
  --point P        a pick point in the camera's frame: position x,y,z in metres, optionally
                   followed by Euler angles rx,ry,rz in radians (rotations about the fixed X, then
                   Y, then Z axes); repeat for more points, the first is the one that is picked
  --reply TEXT     send TEXT as it stands instead of points (for trying out replies)
  --count N        exit after answering N connections (default: serve until stopped)
  --help           show this text

Reply format: one value in the literal notation of the command channel, a list of records with
the key 'mat', each the pick point as four rows of four numbers (a homogeneous transform from
the camera's frame), for example for --point 0.1,0.2,0.5:
  [{'mat': [[1.0, 0.0, 0.0, 0.1], [0.0, 1.0, 0.0, 0.2], [0.0, 0.0, 1.0, 0.5], [0.0, 0.0, 0.0, 1.0]]}]
With no --point and no --reply the reply is the empty list [].
)";
}

Options parse_options(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help") {
      options.help = true;
      continue;
    }
    if (i + 1 >= args.size()) throw std::invalid_argument("unknown option or missing value: '" + arg + "'");
    const std::string& value = args[++i];
    if (arg == "--socket") {
      options.socket_path = value;
    } else if (arg == "--tmp-dir") {
      options.socket_path = value + (value.ends_with('/') ? "" : "/") + "Orbisk.sock";
    } else if (arg == "--point") {
      numbers_of(value);
      options.points.push_back(value);
    } else if (arg == "--reply") {
      options.reply = value;
    } else if (arg == "--count") {
      const auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), options.count);
      if (err != std::errc() || end != value.data() + value.size() || options.count < 0)
        throw std::invalid_argument("--count wants a whole number >= 0, got '" + value + "'");
    } else {
      throw std::invalid_argument("unknown option '" + arg + "'");
    }
  }
  if (!options.help && options.socket_path.empty()) throw std::invalid_argument("give --socket or --tmp-dir");
  return options;
}

std::string reply_text(const Options& options) {
  if (options.reply) return *options.reply;
  List records;
  for (const std::string& point : options.points) records.push_back(Value(Record{{"mat", mat_of(point)}}));
  return to_literal(Value(std::move(records)));
}

}  // namespace vantorel::detect
