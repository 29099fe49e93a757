/*
 * Holds typed values as a tree of byte strings, lists and records, and converts the tree to a flat
 * byte form and back. The factory functions set type, shape and content together; coerce and the
 * as-functions read a value as another type, or give nothing if it does not fit. Encoding walks
 * the tree recursively, and Reader rebuilds it through the same factories, checking each length
 * against the bytes left before using it. Numbers are stored and sent in the machine's own byte
 * order, so both ends must share it.
 */
#include "platform/appleevents/Descriptor.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace veltrane::appleevents {
namespace {

// Copies the value's memory as it stands, with no change of byte order.
template <typename T> std::vector<std::uint8_t> bytesOf(T value) {
    std::vector<std::uint8_t> data(sizeof(T));
    std::memcpy(data.data(), &value, sizeof(T));
    return data;
}

// The size must match exactly, because a decoded descriptor can claim a number type and carry data
// of another length. Copying also avoids reading from an unaligned address.
template <typename T> std::optional<T> valueOf(const std::vector<std::uint8_t> &data) {
    if (data.size() != sizeof(T))
        return std::nullopt;
    T value;
    std::memcpy(&value, data.data(), sizeof(T));
    return value;
}

// Types whose data is one four-character code. coerce may relabel one of them as another without
// touching the data.
bool isCodeType(DescType type) {
    return type == type::typeCode || type == type::enumerated || type == type::absoluteOrdinal ||
           type == fourCharCode("prop");
}

// The numeric value of a number descriptor, or absent.
std::optional<double> numberOf(const Descriptor &descriptor) {
    const auto &data = descriptor.data();
    switch (descriptor.type()) {
    case type::sInt16:
        if (auto v = valueOf<std::int16_t>(data))
            return *v;
        break;
    case type::sInt32:
        if (auto v = valueOf<std::int32_t>(data))
            return *v;
        break;
    case type::sInt64:
        // A double holds whole numbers exactly up to 2^53, so a larger 64-bit value may be rounded
        // here.
        if (auto v = valueOf<std::int64_t>(data))
            return double(*v);
        break;
    case type::uInt32:
        if (auto v = valueOf<std::uint32_t>(data))
            return *v;
        break;
    case type::float32:
        if (auto v = valueOf<float>(data))
            return *v;
        break;
    case type::float64:
        if (auto v = valueOf<double>(data))
            return *v;
        break;
    default:
        break;
    }
    return std::nullopt;
}

bool isNumberType(DescType type) {
    return type == type::sInt16 || type == type::sInt32 || type == type::sInt64 || type == type::uInt32 ||
           type == type::float32 || type == type::float64;
}

// Never rounds or clamps to an integer type: 3.5 as sInt32 and 70000 as sInt16 both give nothing.
// Infinities and NaN are refused for every target, floating types included.
std::optional<Descriptor> numberAs(double value, DescType type) {
    if (!std::isfinite(value))
        return std::nullopt;
    // Has to pass before each integer cast below, since casting a double that is out of range is
    // undefined behaviour.
    auto whole = [&](double low, double high) { return value == std::trunc(value) && value >= low && value <= high; };
    switch (type) {
    case type::sInt16:
        if (whole(std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()))
            return Descriptor::bytes(type, bytesOf(std::int16_t(value)));
        break;
    case type::sInt32:
        if (whole(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()))
            return Descriptor::int32(std::int32_t(value));
        break;
    case type::sInt64:
        // The bounds are plus and minus 2^53 rather than the limits of the type, because beyond
        // them neighbouring integers share one double.
        if (whole(-9007199254740992.0, 9007199254740992.0))
            return Descriptor::bytes(type, bytesOf(std::int64_t(value)));
        break;
    case type::uInt32:
        if (whole(0, std::numeric_limits<std::uint32_t>::max()))
            return Descriptor::bytes(type, bytesOf(std::uint32_t(value)));
        break;
    case type::float32:
        return Descriptor::bytes(type, bytesOf(float(value)));
    case type::float64:
        return Descriptor::float64(value);
    default:
        break;
    }
    return std::nullopt;
}

// Wire form: type (4 bytes), shape (1 byte), then for bytes a length (4 bytes) and the bytes, for lists a
// count (4 bytes) and the items, for records a count and (key, item) pairs.
void encodeInto(const Descriptor &descriptor, std::vector<std::uint8_t> &out) {
    // Every number in the wire form goes through here. As an example, an int32 descriptor takes 4
    // bytes of type, 1 of shape, 4 of length and 4 of data, 13 in all.
    auto put32 = [&](std::uint32_t value) {
        const auto bytes = bytesOf(value);
        out.insert(out.end(), bytes.begin(), bytes.end());
    };
    put32(descriptor.type());
    out.push_back(std::uint8_t(descriptor.shape()));
    switch (descriptor.shape()) {
    case Descriptor::Shape::bytes:
        put32(std::uint32_t(descriptor.data().size()));
        out.insert(out.end(), descriptor.data().begin(), descriptor.data().end());
        break;
    case Descriptor::Shape::list:
        put32(std::uint32_t(descriptor.items().size()));
        for (const auto &item : descriptor.items())
            encodeInto(item, out);
        break;
    case Descriptor::Shape::record:
        // Fields are written in their stored order, so two records with the same fields in a
        // different order encode to different bytes.
        put32(std::uint32_t(descriptor.fields().size()));
        for (const auto &[key, value] : descriptor.fields()) {
            put32(key);
            encodeInto(value, out);
        }
        break;
    }
}

// Reads the wire form from a buffer it does not own, which must outlive it. The offset never
// passes the size; every bounds check relies on this, because the unsigned subtraction of the two
// would otherwise wrap to a huge number.
class Reader {
public:
    Reader(const std::uint8_t *bytes, std::size_t size) : bytes_(bytes), size_(size) {}

    std::optional<Descriptor> descriptor(int depth) {
        // Bounds the recursion, so deeply nested input cannot exhaust the stack. The outermost
        // descriptor is at depth 0, which allows 33 levels.
        if (depth > 32)
            return std::nullopt;
        auto type = get32();
        // The shape byte is read without a check of its own, so at least one byte must remain
        // after the type.
        if (!type || offset_ >= size_)
            return std::nullopt;
        const auto shape = bytes_[offset_++];
        auto count = get32();
        if (!count)
            return std::nullopt;
        switch (shape) {
        case std::uint8_t(Descriptor::Shape::bytes): {
            // Compared with what is left instead of adding the count to the offset, so that a huge
            // count cannot overflow the sum.
            if (*count > size_ - offset_)
                return std::nullopt;
            std::vector<std::uint8_t> data(bytes_ + offset_, bytes_ + offset_ + *count);
            offset_ += *count;
            return Descriptor::bytes(*type, std::move(data));
        }
        case std::uint8_t(Descriptor::Shape::list): {
            // Every item takes at least 9 bytes: a count beyond what is left is a lie.
            if (*count > (size_ - offset_) / 9)
                return std::nullopt;
            std::vector<Descriptor> items;
            items.reserve(*count);
            for (std::uint32_t i = 0; i < *count; ++i) {
                auto item = descriptor(depth + 1);
                if (!item)
                    return std::nullopt;
                items.push_back(std::move(*item));
            }
            auto list = Descriptor::list(std::move(items));
            // Descriptor::list sets the list type itself, so input with the list shape and another
            // type is refused rather than quietly given a new type.
            return *type == type::list ? list : std::optional<Descriptor>();
        }
        case std::uint8_t(Descriptor::Shape::record): {
            // A field takes at least 13 bytes: 4 for its key and 9 for the smallest descriptor.
            // With 30 bytes left, a count above 2 is refused before any memory is reserved for it.
            if (*count > (size_ - offset_) / 13)
                return std::nullopt;
            std::vector<Descriptor::Field> fields;
            fields.reserve(*count);
            for (std::uint32_t i = 0; i < *count; ++i) {
                auto key = get32();
                if (!key)
                    return std::nullopt;
                auto value = descriptor(depth + 1);
                if (!value)
                    return std::nullopt;
                fields.emplace_back(*key, std::move(*value));
            }
            // Unlike a list, a record keeps the type it was sent with; decodeEvent depends on that
            // to tell an event from a plain record.
            return Descriptor::record(std::move(fields), *type);
        }
        default:
            return std::nullopt;
        }
    }

    bool atEnd() const { return offset_ == size_; }

private:
    std::optional<std::uint32_t> get32() {
        if (size_ - offset_ < 4)
            return std::nullopt;
        std::uint32_t value;
        std::memcpy(&value, bytes_ + offset_, 4);
        offset_ += 4;
        return value;
    }

    const std::uint8_t *bytes_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

} // namespace

// Gives nothing unless the text is exactly four bytes. The first character lands in the highest
// byte, so "aevt" becomes 0x61657674. The casts to uint8_t keep a character above 0x7f from being
// sign-extended over the others.
std::optional<FourCharCode> fourCharCode(std::string_view text) {
    if (text.size() != 4)
        return std::nullopt;
    return (FourCharCode(std::uint8_t(text[0])) << 24) | (FourCharCode(std::uint8_t(text[1])) << 16) |
           (FourCharCode(std::uint8_t(text[2])) << 8) | FourCharCode(std::uint8_t(text[3]));
}

// The inverse of fourCharCode, with the highest byte first.
std::string fourCharText(FourCharCode code) {
    return {char(code >> 24), char((code >> 16) & 0xff), char((code >> 8) & 0xff), char(code & 0xff)};
}

Descriptor Descriptor::bytes(DescType type, std::vector<std::uint8_t> data) {
    Descriptor descriptor;
    descriptor.type_ = type;
    descriptor.data_ = std::move(data);
    return descriptor;
}

Descriptor Descriptor::int32(std::int32_t value) { return bytes(type::sInt32, bytesOf(value)); }
Descriptor Descriptor::float64(double value) { return bytes(type::float64, bytesOf(value)); }
Descriptor Descriptor::boolean(bool value) { return bytes(type::boolean, {std::uint8_t(value ? 1 : 0)}); }
Descriptor Descriptor::text(std::string_view utf8) {
    return bytes(type::utf8Text, std::vector<std::uint8_t>(utf8.begin(), utf8.end()));
}
Descriptor Descriptor::code(DescType type, FourCharCode value) { return bytes(type, bytesOf(value)); }

// Four bytes of data, the vertical coordinate before the horizontal one.
Descriptor Descriptor::qdPoint(std::int16_t v, std::int16_t h) {
    auto data = bytesOf(v);
    const auto second = bytesOf(h);
    data.insert(data.end(), second.begin(), second.end());
    return bytes(type::qdPoint, std::move(data));
}

Descriptor Descriptor::list(std::vector<Descriptor> items) {
    Descriptor descriptor;
    descriptor.type_ = type::list;
    descriptor.shape_ = Shape::list;
    descriptor.items_ = std::move(items);
    return descriptor;
}

Descriptor Descriptor::record(std::vector<Field> fields, DescType type) {
    Descriptor descriptor;
    descriptor.type_ = type;
    descriptor.shape_ = Shape::record;
    descriptor.fields_ = std::move(fields);
    return descriptor;
}

// Indexes count from 1: with three items, 1 to 3 are valid, and 0 or 4 gives nothing.
std::optional<Descriptor> Descriptor::item(std::size_t index) const {
    if (shape_ != Shape::list || index < 1 || index > items_.size())
        return std::nullopt;
    return items_[index - 1];
}

// Returns a copy, so changing the result does not change the record; setField does that.
std::optional<Descriptor> Descriptor::field(AEKeyword key) const {
    if (shape_ != Shape::record)
        return std::nullopt;
    for (const auto &[fieldKey, value] : fields_)
        if (fieldKey == key)
            return value;
    return std::nullopt;
}

void Descriptor::setField(AEKeyword key, Descriptor value) {
    // Anything that is not a record becomes an empty one first and loses its bytes or items. Its
    // type is kept, except that a null descriptor takes the plain record type.
    if (shape_ != Shape::record) {
        *this = record({}, type_ == type::null ? type::record : type_);
    }
    // An existing key is overwritten in place and keeps its position, so setting a key does not
    // add a second field for it.
    for (auto &[fieldKey, existing] : fields_)
        if (fieldKey == key) {
            existing = std::move(value);
            return;
        }
    fields_.emplace_back(key, std::move(value));
}

// Converts by shape and type. The descriptor's own type returns it unchanged, without checking
// that its data is valid for that type. A list converts to nothing else.
std::optional<Descriptor> Descriptor::coerce(DescType target) const {
    if (target == type_)
        return *this;
    if (shape_ == Shape::record) {
        if (target == type::list || isNumberType(target) || isCodeType(target))
            return std::nullopt;
        // A record may take another type with its fields intact, but not one of the list, number
        // or code types ruled out above.
        Descriptor copy = *this;
        copy.type_ = target;
        return copy;
    }
    if (shape_ != Shape::bytes)
        return std::nullopt;
    if (isNumberType(type_) && isNumberType(target)) {
        // Numbers pass through a double, so an int32 of 5 becomes a float64 of 5.0, while a
        // float64 of 5.5 does not become an int32.
        if (auto number = numberOf(*this))
            return numberAs(*number, target);
        return std::nullopt;
    }
    if (isCodeType(type_) && isCodeType(target) && data_.size() == 4)
        return bytes(target, data_);
    return std::nullopt;
}

std::optional<std::int32_t> Descriptor::asInt32() const {
    auto coerced = coerce(type::sInt32);
    // The size is still checked here, because coerce hands back a descriptor already marked sInt32
    // whatever its data holds.
    return coerced ? valueOf<std::int32_t>(coerced->data_) : std::nullopt;
}

std::optional<FourCharCode> Descriptor::asCode() const {
    if (shape_ != Shape::bytes || !isCodeType(type_))
        return std::nullopt;
    return valueOf<FourCharCode>(data_);
}

std::vector<std::uint8_t> encodeDescriptor(const Descriptor &descriptor) {
    std::vector<std::uint8_t> out;
    encodeInto(descriptor, out);
    return out;
}

std::optional<Descriptor> decodeDescriptor(const std::uint8_t *bytes, std::size_t size) {
    Reader reader(bytes, size);
    auto descriptor = reader.descriptor(0);
    // Bytes left over after the outermost descriptor make the whole input invalid, so a message
    // with a tail is not taken for a shorter one.
    if (!descriptor || !reader.atEnd())
        return std::nullopt;
    return descriptor;
}

} // namespace veltrane::appleevents
