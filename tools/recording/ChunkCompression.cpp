/*
 * Turns a chunk's records into one zstd or LZ4 frame and back, and maps the compression kinds to
 * their names. Compression sizes the buffer for the worst case and then trims it. Decompression
 * works the other way round: it allocates exactly the stated size and accepts the data only if it
 * fills that. Bad input gives false and a reason, while library failures during compression or LZ4
 * setup throw.
 */
#include "tools/recording/ChunkCompression.h"

#include <lz4frame.h>
#include <zstd.h>

#include <memory>
#include <stdexcept>

namespace vantrel::tools {
namespace {

// A chunk's records as the writer keeps them are far below this; a size beyond it in a file is a
// broken or hostile record, refused before anything is allocated.
constexpr std::uint64_t kMaxChunkBytes = 1ULL << 30;

// Frees the LZ4 context on every return path of decompressChunk. Copying is deleted because two
// owners would free it twice.
struct Lz4Context {
  LZ4F_dctx* context = nullptr;
  Lz4Context() {
    if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION))) context = nullptr;
  }
  ~Lz4Context() {
    if (context != nullptr) LZ4F_freeDecompressionContext(context);
  }
  Lz4Context(const Lz4Context&) = delete;
  Lz4Context& operator=(const Lz4Context&) = delete;
};

}  // namespace

std::optional<ChunkCompression> parseChunkCompression(const std::string& text) {
  if (text == "none") return ChunkCompression::None;
  if (text == "zstd") return ChunkCompression::Zstd;
  if (text == "lz4") return ChunkCompression::Lz4;
  return std::nullopt;
}

const char* chunkCompressionName(ChunkCompression compression) {
  switch (compression) {
    case ChunkCompression::Zstd:
      return "zstd";
    case ChunkCompression::Lz4:
      return "lz4";
    case ChunkCompression::None:
      break;
  }
  // None ends up here: an uncompressed chunk is marked by an empty name, not by "none".
  return "";
}

std::vector<std::uint8_t> compressChunk(ChunkCompression compression, const std::uint8_t* data,
                                        std::size_t size) {
  std::vector<std::uint8_t> out;
  if (compression == ChunkCompression::Zstd) {
    out.resize(ZSTD_compressBound(size));
    const std::size_t n = ZSTD_compress(out.data(), out.size(), data, size, 3);
    if (ZSTD_isError(n))
      throw std::runtime_error(std::string("zstd cannot compress a chunk: ") + ZSTD_getErrorName(n));
    out.resize(n);
  } else if (compression == ChunkCompression::Lz4) {
    LZ4F_preferences_t preferences{};
    // Writes the original size into the frame header.
    preferences.frameInfo.contentSize = size;
    out.resize(LZ4F_compressFrameBound(size, &preferences));
    const std::size_t n = LZ4F_compressFrame(out.data(), out.size(), data, size, &preferences);
    if (LZ4F_isError(n))
      throw std::runtime_error(std::string("lz4 cannot compress a chunk: ") + LZ4F_getErrorName(n));
    out.resize(n);
  } else {
    out.assign(data, data + size);
  }
  return out;
}

bool decompressChunk(const std::string& name, const std::uint8_t* data, std::size_t size,
                     std::uint64_t uncompressedSize, std::vector<std::uint8_t>& out, std::string& reason) {
  // The empty name is refused too, so a caller has to handle uncompressed chunks itself.
  if (name != "zstd" && name != "lz4") {
    reason = "a chunk is compressed with \"" + name +
             "\", which this reader does not read (zstd and lz4 it reads)";
    return false;
  }
  if (uncompressedSize > kMaxChunkBytes) {
    reason = "a chunk claims " + std::to_string(uncompressedSize) + " octets, beyond what a recording holds";
    return false;
  }
  out.assign(static_cast<std::size_t>(uncompressedSize), 0);
  if (name == "zstd") {
    const std::size_t n = ZSTD_decompress(out.data(), out.size(), data, size);
    // A shorter result is no library error, hence the separate size comparison.
    if (ZSTD_isError(n) || n != out.size()) {
      reason = "a zstd chunk does not decompress to its stated size";
      return false;
    }
    return true;
  }
  Lz4Context lz4;
  if (lz4.context == nullptr) throw std::runtime_error("lz4 cannot make a decompression context");
  std::size_t written = 0, read = 0;
  while (read < size) {
    // Both variables go in as the room and input available and come back as the octets written and
    // consumed, so one call may take only part of the chunk.
    std::size_t outLeft = out.size() - written, inLeft = size - read;
    const std::size_t hint =
        LZ4F_decompress(lz4.context, out.data() + written, &outLeft, data + read, &inLeft, nullptr);
    if (LZ4F_isError(hint)) {
      reason = std::string("an lz4 chunk is damaged (") + LZ4F_getErrorName(hint) + ")";
      return false;
    }
    written += outLeft;
    read += inLeft;
    if (hint == 0) break;  // the frame ended
    // No progress on either side, as when the output is full but the frame goes on; without this
    // the loop would never end.
    if (outLeft == 0 && inLeft == 0) break;
  }
  // Catches short output, and also octets left over after the end of the frame.
  if (written != out.size() || read != size) {
    reason = "an lz4 chunk does not decompress to its stated size";
    return false;
  }
  return true;
}

}  // namespace vantrel::tools
