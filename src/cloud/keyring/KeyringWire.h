#pragma once

// The framing of the keyring helper's requests and answers: a message is a
// count of fields, then each field as its length and its bytes (lengths as
// 32-bit big-endian numbers), so values may hold any bytes. Plain C++: the
// helper program links no Qt.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KeyringWire {

// A request has three fields: the operation, the account and the value
// (empty but for a store).
inline constexpr char kStore[] = "store";
inline constexpr char kLookup[] = "lookup";
inline constexpr char kClear[] = "clear";
// An answer has four: the keyring's status code as decimal text (0 on
// success), its status text, "1" when a lookup found an item or a clear
// removed one (else "0"), and the value a lookup found.
inline constexpr std::size_t kRequestFields = 3;
inline constexpr std::size_t kAnswerFields = 4;

// Caps that keep a broken peer from making the reader allocate without bound.
inline constexpr std::uint32_t kMaxFields = 8;
inline constexpr std::uint32_t kMaxFieldBytes = 16u << 20;

std::string encode(const std::vector<std::string>& fields);

enum class Decoded { Complete, Incomplete, Invalid };
// Reads one message from the start of `buffer`; on Complete, `*fields` holds
// it and `*consumed` its length in bytes.
Decoded decode(const std::string& buffer, std::vector<std::string>* fields, std::size_t* consumed);

} // namespace KeyringWire
