/*
 * Turns the argument strings into a Settings value, and the scene and temporary paths into a
 * socket path. Numbers and path text are checked before the file system is consulted. The first
 * failed check throws, so a returned Settings has passed all of them. The path helpers look at
 * text alone and touch no disk.
 */
#include "host/settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "host/temp_dir.h"

namespace vantorel::host {
namespace {

namespace fs = std::filesystem;

int frame_side(const std::string& text, const char* what) {
  std::size_t used = 0;
  long long value = 0;
  try {
    value = std::stoll(text, &used, 10);
  } catch (const std::exception&) {
    // Text without digits and values beyond long long both land here and share the message for
    // non-integers.
    used = 0;
  }
  // stoll stops at the first character that is not a digit: for "12px" it uses 2 of 4 characters,
  // which is rejected here.
  if (used == 0 || used != text.size())
    throw std::invalid_argument(std::string(what) + " must be a decimal integer, got '" + text + "'");
  // Compared as long long, since a cast to int first could turn 4294967297 into 1.
  if (value < 1 || value > max_frame_side)
    throw std::invalid_argument(std::string(what) + " must lie in 1.." + std::to_string(max_frame_side) + ", got " +
                                text);
  return static_cast<int>(value);
}

void check_scene_file(const std::string& path, std::size_t max_bytes) {
  if (path.empty()) return;  // an empty scene path loads nothing
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    throw std::invalid_argument("scene_path '" + path + "' cannot be read: " + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw std::invalid_argument("scene_path '" + path + "' is not a regular file");
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes)
    throw std::invalid_argument("scene_path '" + path + "' is larger than " + std::to_string(max_bytes) + " bytes");
}

// The socket path is announced on one line: a control character in it would break that line.
void check_printable(const std::string& text, const std::string& what) {
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xc3 would be negative and count as a control
    // character.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", byte);
      throw std::invalid_argument(what + " holds the control character " + code +
                                  "; the announced socket path must fit on one line");
    }
  }
}

void check_data_dir(const std::string& path) {
  std::error_code error;
  if (!fs::is_directory(path, error)) throw std::invalid_argument("data_dir '" + path + "' is not a directory");
}

}  // namespace

Settings read_settings(const std::vector<std::string>& args, std::size_t max_scene_bytes) {
  if (args.size() < 5) throw std::invalid_argument("five arguments are needed");
  Settings s{frame_side(args[0], "width"), frame_side(args[1], "height"), args[2], args[3], args[4]};
  // Only the last component enters the socket path, so the folders above it are not checked.
  check_printable(scene_name(s.scene_path), "the scene file's name");
  check_printable(s.tmp_dir, "tmp_dir");
  check_scene_file(s.scene_path, max_scene_bytes);
  check_data_dir(s.data_dir);
  check_temp_dir(s.tmp_dir, s.data_dir, s.scene_path);
  return s;
}

std::string scene_name(const std::string& scene_path) {
  const auto slash = scene_path.rfind('/');
  return slash == std::string::npos ? scene_path : scene_path.substr(slash + 1);
}

std::string socket_path(const std::string& tmp_dir, const std::string& scene_path) {
  const std::string file = scene_name(scene_path) + ".sock";
  // A trailing slash is not doubled: "/tmp/v" and "/tmp/v/" both give "/tmp/v/a.json.sock" for the
  // scene "x/a.json".
  return !tmp_dir.empty() && tmp_dir.back() == '/' ? tmp_dir + file : tmp_dir + "/" + file;
}

}  // namespace vantorel::host
