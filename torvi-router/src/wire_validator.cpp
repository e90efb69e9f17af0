/*
 * Checks a serialized Protobuf message against its descriptor before it is parsed, so that
 * malformed input gets a decode error naming the fields that enclose the fault. A Reader walks the
 * bytes with bounds checks. A Validator drives it one field at a time: it recurses into known
 * nested messages within a depth budget, checks wire types, packed repeated values and the UTF-8
 * of string fields, and skips unknown fields, groups included. Faults are thrown as a Fault value,
 * and each known-field level that the exception passes through adds its "Message.field" name.
 * validate_wire turns the caught Fault into a DecodeError, and decode_message validates before it
 * clears and parses.
 */
#include "torvi_router/wire_validator.hpp"

#include <fmt/format.h>
#include <google/protobuf/descriptor.pb.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace torvi_router {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

// The values match the three low bits of a key, so key() casts them directly once it has rejected
// 6 and 7.
enum class WireType : std::uint32_t {
  kVarint = 0,
  kSixtyFourBit = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kThirtyTwoBit = 5,
};

const char* wire_type_name(WireType type) {
  switch (type) {
    case WireType::kVarint:
      return "Varint";
    case WireType::kSixtyFourBit:
      return "SixtyFourBit";
    case WireType::kLengthDelimited:
      return "LengthDelimited";
    case WireType::kStartGroup:
      return "StartGroup";
    case WireType::kEndGroup:
      return "EndGroup";
    case WireType::kThirtyTwoBit:
      return "ThirtyTwoBit";
  }
  // Reached only by a value outside the six enumerators, which key() never produces.
  return "";
}

// The fault, and the enclosing "Message.field" names collected while unwinding, innermost first.
struct Fault {
  std::string description;
  // decode_error walks these in reverse, so their order here matters.
  std::vector<std::string> fields;
};

// tag is the key shifted right by 3. It is never 0 and fits in 29 bits, because the key was
// checked against UINT32_MAX.
struct Key {
  std::uint32_t tag;
  WireType wire_type;
};

// Every read is bounded by the end of the whole input; nested messages check afterwards that
// they ended exactly at their own limit, so an overrun reports "delimited length exceeded".
class Reader {
 public:
  // A string_view does not own the bytes, so the caller's buffer must outlive the Reader.
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  // pos_ never passes bytes_.size(): skip and take advance only by checked lengths, and varint
  // advances by one byte only while pos_ < size. This difference therefore cannot wrap.
  [[nodiscard]] std::size_t remaining() const { return bytes_.size() - pos_; }

  std::uint64_t varint() {
    std::uint64_t value = 0;
    for (int count = 0; count < 10 && pos_ < bytes_.size(); ++count) {
      const auto byte = static_cast<std::uint8_t>(bytes_[pos_++]);
      // Base-128, least significant group first: bytes 0xAC 0x02 give 0x2C | (0x02 << 7) = 44 +
      // 256 = 300. At count 9 the shift is 63, so only bit 0 of the tenth byte fits.
      value |= std::uint64_t{byte & 0x7Fu} << (7 * count);
      if (byte < 0x80) {
        // The tenth byte may only carry the top bit of a 64-bit value.
        if (count == 9 && byte >= 0x02) break;
        return value;
      }
    }
    // Reached when the input ends mid-varint, when no byte ends it within ten bytes, or when a
    // tenth byte would overflow 64 bits. An empty remainder also ends here.
    throw Fault{"invalid varint", {}};
  }

  void skip(std::uint64_t length) {
    // The comparison is done in 64 bits before narrowing, so a huge length cannot wrap when it is
    // cast to size_t.
    if (length > remaining()) throw Fault{"buffer underflow", {}};
    pos_ += static_cast<std::size_t>(length);
  }

  std::string_view take(std::uint64_t length) {
    if (length > remaining()) throw Fault{"buffer underflow", {}};
    // Returns a view into the input, with no copy; it stays valid only as long as the input does.
    const auto view = bytes_.substr(pos_, static_cast<std::size_t>(length));
    pos_ += view.size();
    return view;
  }

  // Reads past a varint or a fixed-size value; false for the other wire types.
  bool skip_scalar(WireType wire_type) {
    switch (wire_type) {
      case WireType::kVarint:
        // The value is discarded, but reading it still rejects a malformed varint.
        varint();
        return true;
      case WireType::kSixtyFourBit:
        skip(8);
        return true;
      case WireType::kThirtyTwoBit:
        skip(4);
        return true;
      default:
        return false;
    }
  }

  Key key() {
    const std::uint64_t value = varint();
    // Rejecting values above 32 bits keeps the tag within uint32 after the shift.
    if (value > UINT32_MAX) throw Fault{fmt::format("invalid key value: {}", value), {}};
    const auto wire_type = static_cast<std::uint32_t>(value & 7u);
    // Three bits allow 0..7; only 6 and 7 are rejected here. For example, key byte 0x0A gives wire
    // type 2 and tag 1.
    if (wire_type > 5) throw Fault{fmt::format("invalid wire type value: {}", wire_type), {}};
    const auto tag = static_cast<std::uint32_t>(value >> 3);
    if (tag == 0) throw Fault{"invalid tag value: 0", {}};
    return {tag, static_cast<WireType>(wire_type)};
  }

  // Runs `body` until the next `length` bytes are used up; returns with the reader just past them.
  template <class Body>
  void delimited(Body&& body) {
    const std::uint64_t length = varint();
    if (length > remaining()) throw Fault{"buffer underflow", {}};
    // limit is the remaining count at which this span ends. For example, with 10 bytes left after
    // a length of 4, limit is 6 and body runs while more than 6 remain.
    const std::size_t limit = remaining() - static_cast<std::size_t>(length);
    while (remaining() > limit) body();
    // body reads are bounded only by the whole input, so a nested value can run past limit. This
    // check catches that after the loop.
    if (remaining() != limit) throw Fault{"delimited length exceeded", {}};
  }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// Decodes each multi-byte sequence and rejects stray continuation or 0xF8+ lead bytes, truncated
// sequences, overlong forms, values above U+10FFFF and surrogates. For example, C0 80 decodes to
// 0, below its minimum of 0x80. An empty string passes.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t min = 0;
    std::uint32_t code = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2, min = 0x80, code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, min = 0x800, code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, min = 0x10000, code = lead & 0x07u;
    } else {
      return false;
    }
    // i < text.size() here, so the subtraction cannot underflow.
    if (length > text.size() - i) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// The wire type that a single (unpacked) value of the field uses.
WireType value_wire_type(const FieldDescriptor& field) {
  switch (field.type()) {
    case FieldDescriptor::TYPE_DOUBLE:
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
      return WireType::kSixtyFourBit;
    case FieldDescriptor::TYPE_FLOAT:
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
      return WireType::kThirtyTwoBit;
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
    case FieldDescriptor::TYPE_MESSAGE:
      return WireType::kLengthDelimited;
    case FieldDescriptor::TYPE_GROUP:
      return WireType::kStartGroup;
    default:
      // The remaining scalar types (the integer kinds, bool and enum) are encoded as varints.
      return WireType::kVarint;
  }
}

void check_wire_type(WireType expected, WireType actual) {
  if (expected != actual) {
    throw Fault{
        fmt::format("invalid wire type: {} (expected {})", wire_type_name(actual), wire_type_name(expected)),
        {}};
  }
}

// One Reader is shared by every recursion level, so each nested call continues where the previous
// one stopped.
class Validator {
 public:
  explicit Validator(std::string_view bytes) : reader_(bytes) {}

  // Each top-level field starts with the full depth budget, and reading goes on until no bytes
  // remain.
  void top_level(const Descriptor& descriptor) {
    while (reader_.remaining() > 0) field(descriptor, kWireRecursionLimit);
  }

 private:
  void field(const Descriptor& descriptor, int depth) {
    const Key key = reader_.key();
    const FieldDescriptor* field = descriptor.FindFieldByNumber(static_cast<int>(key.tag));
    if (field == nullptr) {
      // Unknown fields are skipped outside the try below, so their faults carry no field name at
      // this level.
      skip(key, depth);
      return;
    }
    try {
      known_field(*field, key.wire_type, depth);
    } catch (Fault& fault) {
      // Map entries are an encoding detail: their faults name only the map field.
      if (!descriptor.options().map_entry()) {
        // For example, a fault inside field x of message Inner, reached from Outer.inner, collects
        // "Inner.x" and then "Outer.inner".
        fault.fields.push_back(descriptor.name() + "." + field->name());
      }
      throw;
    }
  }

  void known_field(const FieldDescriptor& field, WireType actual, int depth) {
    const WireType expected = value_wire_type(field);
    // packable excludes strings and messages, so for those a length-delimited value takes the
    // normal path below. Each packed element is read with the element's own wire type until the
    // span ends; an empty span reads none.
    if (field.is_repeated() && field.is_packable() && actual == WireType::kLengthDelimited) {
      reader_.delimited([&] { value(field, expected, depth); });
      return;
    }
    check_wire_type(expected, actual);
    value(field, expected, depth);
  }

  void value(const FieldDescriptor& field, WireType wire_type, int depth) {
    if (reader_.skip_scalar(wire_type)) return;
    // Groups do not exist in proto3 schemas.
    if (wire_type != WireType::kLengthDelimited) throw Fault{"unexpected group field", {}};
    length_delimited(field, depth);
  }

  void length_delimited(const FieldDescriptor& field, int depth) {
    if (field.type() == FieldDescriptor::TYPE_MESSAGE) {
      // Checked before any bytes are read. Each message level costs one unit of depth.
      if (depth == 0) throw Fault{"recursion limit reached", {}};
      const Descriptor& nested = *field.message_type();
      reader_.delimited([&] { this->field(nested, depth - 1); });
      return;
    }
    // bytes fields are only bounds-checked; only string fields get the UTF-8 check.
    const std::string_view bytes = reader_.take(reader_.varint());
    if (field.type() == FieldDescriptor::TYPE_STRING && !valid_utf8(bytes)) {
      throw Fault{"invalid string value: data is not UTF-8 encoded", {}};
    }
  }

  void skip(Key key, int depth) {
    // Unknown fields also need depth left, even scalar ones.
    if (depth == 0) throw Fault{"recursion limit reached", {}};
    if (reader_.skip_scalar(key.wire_type)) return;
    switch (key.wire_type) {
      case WireType::kLengthDelimited:
        reader_.skip(reader_.varint());
        return;
      case WireType::kStartGroup:
        skip_group(key.tag, depth);
        return;
      default:
        // Only end-group reaches here: an end-group key with no open group.
        throw Fault{"unexpected end group tag", {}};
    }
  }

  void skip_group(std::uint32_t tag, int depth) {
    for (;;) {
      const Key inner = reader_.key();
      if (inner.wire_type == WireType::kEndGroup) {
        if (inner.tag != tag) throw Fault{"unexpected end group tag", {}};
        return;
      }
      // Nested unknown groups each cost one unit of depth. Input that ends before the matching
      // end-group makes key() throw "invalid varint".
      skip(inner, depth - 1);
    }
  }

  Reader reader_;
};

// The chain reads: prefix, enclosing fields innermost first, fault.
DecodeError decode_error(Fault fault) {
  ventaro_routing::Error error(std::move(fault.description));
  // Each context() wraps the error, so the outermost name is added first and the prefix last. For
  // example, fields {"Inner.x", "Outer.inner"} add "Outer.inner", then "Inner.x", then the prefix.
  for (auto it = fault.fields.rbegin(); it != fault.fields.rend(); ++it) error = error.context(*it);
  return DecodeError(error.context("failed to decode Protobuf message"));
}

}  // namespace

void validate_wire(const Descriptor& descriptor, std::string_view bytes) {
  try {
    Validator(bytes).top_level(descriptor);
  } catch (Fault& fault) {
    // Only Fault is caught; any other exception passes through unchanged.
    throw decode_error(std::move(fault));
  }
}

void decode_message(std::string_view bytes, google::protobuf::Message& message) {
  validate_wire(*message.GetDescriptor(), bytes);
  // Validation throws before this line, so input that fails validation leaves the message as it
  // was.
  message.Clear();
  // Only fails where the parser is stricter than the check above.
  if (bytes.size() > INT32_MAX || !message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    throw decode_error(Fault{"invalid message", {}});
  }
}

}  // namespace torvi_router
