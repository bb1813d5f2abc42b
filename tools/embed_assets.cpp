// Build-time generator: compresses files with Brotli and writes them as a C++ source that
// defines the embedded-asset table of the desktop shell (src/shell/embedded_assets.hpp).
//
//   veskari-embed-assets OUTPUT.cpp ROOT {served|internal} FILE ... [{served|internal} FILE ...]
//                        [root ROOT2 {served|internal} FILE ...]
//
// Each FILE lies under the ROOT named last before it and is found at its path below that ROOT
// ("ROOT/js/main.js" is "/js/main.js"; files made at build time have a root in the build tree), with the content type its extension names; a file of any other kind is
// refused, so a new kind gets its type here before it can be embedded. "served" files are
// answered by the application's own address scheme; "internal" ones (the window icon) are
// only read by the program itself.
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>

namespace {

struct Input {
  bool served = false;
  std::string asset_path;
  std::string content_type;
  std::string file;
};

// The content type of a file the page loads, by its extension; nothing for other kinds.
std::expected<std::string, std::string> content_type_for(const std::filesystem::path& file) {
  const std::string extension = file.extension().string();
  if (extension == ".html") return "text/html; charset=utf-8";
  if (extension == ".css") return "text/css; charset=utf-8";
  // Module scripts are refused under any type that is not a JavaScript one.
  if (extension == ".js") return "text/javascript; charset=utf-8";
  if (extension == ".png") return "image/png";
  if (extension == ".svg") return "image/svg+xml";
  return std::unexpected(file.string() + ": no content type is known for files ending in \"" + extension + "\"");
}

// "/" and the path of `file` below `root`, with "/" between its parts; fails for a file
// outside `root`.
std::expected<std::string, std::string> asset_path_for(const std::filesystem::path& root,
                                                       const std::filesystem::path& file) {
  const auto relative = std::filesystem::absolute(file).lexically_normal().lexically_relative(
      std::filesystem::absolute(root).lexically_normal());
  if (relative.empty() || *relative.begin() == "..")
    return std::unexpected(file.string() + " is not under " + root.string());
  return "/" + relative.generic_string();
}

std::expected<std::vector<unsigned char>, std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path + ": " + std::strerror(errno));
  std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::unexpected("cannot read " + path);
  return bytes;
}

std::expected<std::vector<unsigned char>, std::string> compress(const std::vector<unsigned char>& input,
                                                                bool text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) size = input.size() + 1024;
  std::vector<unsigned char> out(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                             input.size(), input.data(), &size, out.data()))
    return std::unexpected(std::string("Brotli compression failed"));
  out.resize(size);
  return out;
}

// C++ string literal for texts we control (paths, content types): only quotes and
// backslashes need escaping there.
std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::expected<std::string, std::string> generate(const std::vector<Input>& inputs) {
  std::string out =
      "// Generated at build time by veskari-embed-assets from the files under ui/.\n"
      "#include \"embedded_assets.hpp\"\n\n"
      "#include <array>\n\n"
      "namespace veskari::shell {\nnamespace {\n\n";
  std::string rows;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const Input& input = inputs[i];
    auto raw = read_file(input.file);
    if (!raw) return std::unexpected(raw.error());
    const bool text = input.content_type.starts_with("text/");
    auto packed = compress(*raw, text);
    if (!packed) return std::unexpected(input.file + ": " + packed.error());
    out += "constexpr unsigned char asset_" + std::to_string(i) + "[] = {";
    for (std::size_t b = 0; b < packed->size(); ++b) {
      if (b % 20 == 0) out += "\n   ";
      out += ' ';
      out += std::to_string((*packed)[b]);
      out += ',';
    }
    out += "\n};\n\n";
    rows += "    EmbeddedAsset{" + cpp_literal(input.asset_path) + ", " + cpp_literal(input.content_type) + ", " +
            (input.served ? "true" : "false") + ", asset_" + std::to_string(i) + ", " + std::to_string(raw->size()) +
            "},\n";
  }
  out += "constexpr std::array<EmbeddedAsset, " + std::to_string(inputs.size()) + "> table{{\n" + rows + "}};\n\n";
  out +=
      "}  // namespace\n\n"
      "std::span<const EmbeddedAsset> embedded_assets() { return table; }\n\n"
      "}  // namespace veskari::shell\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() < 3 || (args[2] != "served" && args[2] != "internal")) {
    std::fputs("usage: veskari-embed-assets OUTPUT.cpp ROOT {served|internal} FILE ... [{served|internal} FILE ...] "
               "[root ROOT {served|internal} FILE ...]\n",
               stderr);
    return 2;
  }
  std::filesystem::path root(args[1]);
  std::vector<Input> inputs;
  bool served = true;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "served" || args[i] == "internal") {
      served = args[i] == "served";
      continue;
    }
    if (args[i] == "root" && i + 1 < args.size()) {
      root = args[++i];
      continue;
    }
    const std::filesystem::path file(args[i]);
    auto path = asset_path_for(root, file);
    if (!path) {
      std::fprintf(stderr, "veskari-embed-assets: %s\n", path.error().c_str());
      return 2;
    }
    auto type = content_type_for(file);
    if (!type) {
      std::fprintf(stderr, "veskari-embed-assets: %s\n", type.error().c_str());
      return 2;
    }
    inputs.push_back({served, *path, *type, file.string()});
  }
  auto source = generate(inputs);
  if (!source) {
    std::fprintf(stderr, "veskari-embed-assets: %s\n", source.error().c_str());
    return 1;
  }
  // Written beside the target and renamed, so an interrupted run leaves no half file that
  // the build would take as up to date.
  const std::string output(args[0]);
  const std::string partial = output + ".part";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << *source;
    if (!out.flush()) {
      std::fprintf(stderr, "veskari-embed-assets: cannot write %s\n", partial.c_str());
      return 1;
    }
  }
  if (std::rename(partial.c_str(), output.c_str()) != 0) {
    std::fprintf(stderr, "veskari-embed-assets: cannot rename %s: %s\n", partial.c_str(), std::strerror(errno));
    return 1;
  }
  return 0;
}
