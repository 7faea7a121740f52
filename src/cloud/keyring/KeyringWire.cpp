/*
 * Encodes and decodes the length-prefixed messages of the keyring helper. encode writes the field
 * count, then for each field its length in four big-endian bytes followed by its bytes; decode
 * reverses this from the front of a growing buffer. decode tells a message that has not fully
 * arrived (Incomplete) apart from one that breaks the caps (Invalid). It fills its outputs only on
 * Complete, so a caller can append more bytes and call it again.
 */
#include "cloud/keyring/KeyringWire.h"

#include <utility>

namespace KeyringWire {

namespace {

void putLength(std::string* out, std::uint32_t n)
{
    // Most significant byte first: 300 becomes 00 00 01 2C.
    out->push_back(char((n >> 24) & 0xff));
    out->push_back(char((n >> 16) & 0xff));
    out->push_back(char((n >> 8) & 0xff));
    out->push_back(char(n & 0xff));
}

// False when fewer than four bytes are left at `at`.
bool getLength(const std::string& in, std::size_t at, std::uint32_t* n)
{
    if (in.size() < at + 4)
        return false;
    // Each byte goes through unsigned char first, so values of 0x80 and above are not
    // sign-extended into the high bits.
    const auto byte = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(in[at + i])); };
    *n = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    return true;
}

} // namespace

std::string encode(const std::vector<std::string>& fields)
{
    // Four bytes for the count, plus four per field and the field's bytes. The request lookup, a,
    // empty string takes 4 + (4+6) + (4+1) + (4+0) = 23 bytes.
    std::size_t size = 4;
    for (const std::string& f : fields)
        size += 4 + f.size();
    std::string out;
    out.reserve(size);
    putLength(&out, std::uint32_t(fields.size()));
    for (const std::string& f : fields) {
        putLength(&out, std::uint32_t(f.size()));
        out.append(f);
    }
    return out;
}

Decoded decode(const std::string& buffer, std::vector<std::string>* fields, std::size_t* consumed)
{
    std::uint32_t count = 0;
    if (!getLength(buffer, 0, &count))
        return Decoded::Incomplete;
    // The count cap is checked before reserving, so a corrupt header cannot make the reader
    // allocate for billions of fields.
    if (count > kMaxFields)
        return Decoded::Invalid;
    std::size_t at = 4;
    std::vector<std::string> out;
    out.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t length = 0;
        if (!getLength(buffer, at, &length))
            return Decoded::Incomplete;
        if (length > kMaxFieldBytes)
            return Decoded::Invalid;
        at += 4;
        // Here `at` never exceeds the buffer size, since getLength confirmed four bytes past the
        // old position, so the subtraction cannot wrap.
        if (buffer.size() - at < length)
            return Decoded::Incomplete;
        out.emplace_back(buffer, at, length);
        at += length;
    }
    *fields = std::move(out);
    *consumed = at;
    return Decoded::Complete;
}

} // namespace KeyringWire
