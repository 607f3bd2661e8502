#include "qv_stream/file_transfer_host.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace qv_stream::file_transfer_host {

namespace {

namespace fs = std::filesystem;

// Normalised components: doubled "/" collapse, and the empty element a trailing "/"
// adds and inner "." are dropped, so "/a/" and "/a/./" compare equal to "/a".
std::vector<fs::path> components(std::string_view p) {
  std::vector<fs::path> out;
  for (const fs::path& part : fs::path(p))
    if (!part.empty() && part != ".") out.push_back(part);
  return out;
}

}  // namespace

bool service_path_valid(std::string_view path, std::string_view base) {
  if (!path.starts_with('/') || !base.starts_with('/')) return false;
  const auto p = components(path);
  const auto b = components(base);
  if (p == b) return false;
  if (p.size() < b.size() || !std::equal(b.begin(), b.end(), p.begin())) return false;
  std::size_t start = 1;  // the empty piece before the leading "/" is not a component
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view piece = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace qv_stream::file_transfer_host
