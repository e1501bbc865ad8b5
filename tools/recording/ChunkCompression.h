#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::tools {

// How the records of a recording's chunks are stored: as they are, as one zstd frame, or as one
// LZ4 frame; the names are those the chunk records carry ("", "zstd", "lz4").
enum class ChunkCompression { None, Zstd, Lz4 };

// "none", "zstd", "lz4" as a user writes them; nullopt for anything else.
std::optional<ChunkCompression> parseChunkCompression(const std::string& text);
// What a chunk record says: "", "zstd" or "lz4".
const char* chunkCompressionName(ChunkCompression compression);

// Throws std::runtime_error when the library fails (out of memory).
std::vector<std::uint8_t> compressChunk(ChunkCompression compression, const std::uint8_t* data,
                                        std::size_t size);

// The records of a chunk compressed with `name`, which must come to exactly `uncompressedSize`
// octets. False, with a reason, for an unknown name or octets that do not decompress to that size.
bool decompressChunk(const std::string& name, const std::uint8_t* data, std::size_t size,
                     std::uint64_t uncompressedSize, std::vector<std::uint8_t>& out, std::string& reason);

}  // namespace vantrel::tools
