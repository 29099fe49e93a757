#pragma once
// Typed, self-describing values exchanged with other programs: a descriptor is a four-character type code
// with either raw bytes (numbers, codes, text, points), an ordered list of descriptors, or a record of
// descriptors under four-character keys (records also serve as object specifiers and as events).
//
// Values are plain data: copying a descriptor copies everything inside it. Four-character codes are 32-bit
// values in host byte order inside a descriptor's bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrane::appleevents {

using FourCharCode = std::uint32_t;
using DescType = FourCharCode;
using AEKeyword = FourCharCode;
using OSStatus = std::int32_t;

// 'core' -> 0x636f7265: the first character is the most significant byte.
constexpr FourCharCode fourCharCode(const char (&text)[5]) {
    return (FourCharCode(std::uint8_t(text[0])) << 24) | (FourCharCode(std::uint8_t(text[1])) << 16) |
           (FourCharCode(std::uint8_t(text[2])) << 8) | FourCharCode(std::uint8_t(text[3]));
}
// The four characters of a code, or absent when the text is not exactly four bytes long.
std::optional<FourCharCode> fourCharCode(std::string_view text);
std::string fourCharText(FourCharCode code);

namespace type {
inline constexpr DescType null = fourCharCode("null");
inline constexpr DescType list = fourCharCode("list");
inline constexpr DescType record = fourCharCode("reco");
inline constexpr DescType objectSpecifier = fourCharCode("obj ");
inline constexpr DescType event = fourCharCode("aevt");
inline constexpr DescType sInt16 = fourCharCode("shor");
inline constexpr DescType sInt32 = fourCharCode("long");
inline constexpr DescType sInt64 = fourCharCode("comp");
inline constexpr DescType uInt32 = fourCharCode("magn");
inline constexpr DescType float32 = fourCharCode("sing");
inline constexpr DescType float64 = fourCharCode("doub");
inline constexpr DescType boolean = fourCharCode("bool");
inline constexpr DescType utf8Text = fourCharCode("utf8");
inline constexpr DescType typeCode = fourCharCode("type");
inline constexpr DescType enumerated = fourCharCode("enum");
inline constexpr DescType absoluteOrdinal = fourCharCode("abso");
inline constexpr DescType qdPoint = fourCharCode("QDpt");
inline constexpr DescType port = fourCharCode("port");
} // namespace type

// Status codes of this layer and of the programs it talks to.
namespace status {
inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus procNotFound = -600;        // no program answers under that bundle identifier
inline constexpr OSStatus connectionInvalid = -609;   // the program went away during the exchange
inline constexpr OSStatus coercionFail = -1700;
inline constexpr OSStatus descNotFound = -1701;
inline constexpr OSStatus corruptData = -1702;
inline constexpr OSStatus eventNotHandled = -1708;
inline constexpr OSStatus timeout = -1712;
inline constexpr OSStatus noSuchObject = -1728;
inline constexpr OSStatus notPermitted = -1743;
inline constexpr OSStatus wouldRequireUserConsent = -1744;
} // namespace status

class Descriptor {
public:
    enum class Shape : std::uint8_t { bytes = 0, list = 1, record = 2 };
    using Field = std::pair<AEKeyword, Descriptor>;

    // The null descriptor: type 'null', no bytes.
    Descriptor() = default;

    static Descriptor bytes(DescType type, std::vector<std::uint8_t> data);
    static Descriptor int32(std::int32_t value);
    static Descriptor float64(double value);
    static Descriptor boolean(bool value);
    static Descriptor text(std::string_view utf8);
    // A descriptor of `type` ('type', 'enum', 'abso', 'prop', ...) holding one code.
    static Descriptor code(DescType type, FourCharCode value);
    // A 'QDpt': two 16-bit values in host byte order, v first and h second.
    static Descriptor qdPoint(std::int16_t v, std::int16_t h);
    static Descriptor list(std::vector<Descriptor> items = {});
    static Descriptor record(std::vector<Field> fields = {}, DescType type = type::record);

    DescType type() const { return type_; }
    Shape shape() const { return shape_; }
    bool isNull() const { return type_ == type::null && shape_ == Shape::bytes && data_.empty(); }
    const std::vector<std::uint8_t> &data() const { return data_; }

    // Lists: the number of items (0 for anything else), and the item at a 1-based index.
    std::size_t count() const { return shape_ == Shape::list ? items_.size() : 0; }
    std::optional<Descriptor> item(std::size_t index) const;
    const std::vector<Descriptor> &items() const { return items_; }

    // Records: the field under `key`, setting one (replacing an earlier one), and every field in order.
    std::optional<Descriptor> field(AEKeyword key) const;
    void setField(AEKeyword key, Descriptor value);
    const std::vector<Field> &fields() const { return fields_; }

    // The same value as `type`, or absent when it cannot be had: the same type as is; whole numbers
    // between the integer and floating-point types when they fit; codes between 'type', 'enum', 'abso' and
    // 'prop'; a record to any other record type (an object specifier is a record coerced to 'obj ').
    std::optional<Descriptor> coerce(DescType type) const;

    // Convenience reads through coerce(): a 32-bit integer, a code.
    std::optional<std::int32_t> asInt32() const;
    std::optional<FourCharCode> asCode() const;

    friend bool operator==(const Descriptor &, const Descriptor &) = default;

private:
    DescType type_ = type::null;
    Shape shape_ = Shape::bytes;
    std::vector<std::uint8_t> data_;
    std::vector<Descriptor> items_;
    std::vector<Field> fields_;
};

// The wire form of a descriptor, for one process talking to another on the same machine (host byte order).
std::vector<std::uint8_t> encodeDescriptor(const Descriptor &descriptor);
// Absent for anything that is not exactly one well-formed descriptor, nested at most 32 deep.
std::optional<Descriptor> decodeDescriptor(const std::uint8_t *bytes, std::size_t size);

} // namespace veltrane::appleevents
