// Build-time generator: compresses files with Brotli and writes them as a C++ source that
// defines the embedded-asset table of the desktop shell (src/shell/embedded_assets.hpp).
//
//   veskari-embed-assets OUTPUT.cpp {served|internal} ASSET_PATH CONTENT_TYPE FILE ...
//
// "served" assets are answered by the application's own address scheme; "internal" ones
// (the window icon) are only read by the program itself.
#include <cstdio>
#include <cstring>
#include <expected>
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
std::string quoted(std::string_view text) {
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
    rows += "    EmbeddedAsset{" + quoted(input.asset_path) + ", " + quoted(input.content_type) + ", " +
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
  if (args.size() < 1 || (args.size() - 1) % 4 != 0) {
    std::fputs("usage: veskari-embed-assets OUTPUT.cpp {served|internal} ASSET_PATH CONTENT_TYPE FILE ...\n", stderr);
    return 2;
  }
  std::vector<Input> inputs;
  for (std::size_t i = 1; i < args.size(); i += 4) {
    if (args[i] != "served" && args[i] != "internal") {
      std::fprintf(stderr, "veskari-embed-assets: expected served or internal, got %.*s\n",
                   static_cast<int>(args[i].size()), args[i].data());
      return 2;
    }
    inputs.push_back({args[i] == "served", std::string(args[i + 1]), std::string(args[i + 2]), std::string(args[i + 3])});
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
