/*
 * Serialises protobuf messages after replacing each negative zero in double and float fields with
 * positive zero. clear_negative_zeros walks a message by reflection, covering singular and
 * repeated fields, every element of repeated message fields, and set singular sub-messages.
 * encode_message runs that pass first and then SerializeAsString, so the caller's message is
 * changed in place.
 */
#include "torvi_router/message_codec.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>

#include <cmath>

namespace torvi_router {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// signbit is needed because -0.0 compares equal to 0.0, so the equality alone also holds for +0.0.
bool is_negative_zero(double value) { return value == 0.0 && std::signbit(value); }

// Protobuf writes the bits of a double or float whenever they are non-zero, so -0.0 would
// reach the wire; the wire rules leave out zero of either sign. Maps are skipped: ours hold
// no floating-point values.
void clear_negative_zeros(Message& message) {
  const auto* descriptor = message.GetDescriptor();
  const auto* reflection = message.GetReflection();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    if (field->is_map()) continue;
    // A singular field is visited once and a repeated one once per element, so k is only used as
    // an index for repeated fields.
    const int count = field->is_repeated() ? reflection->FieldSize(message, field) : 1;
    for (int k = 0; k < count; ++k) {
      switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_DOUBLE:
          if (field->is_repeated()) {
            if (is_negative_zero(reflection->GetRepeatedDouble(message, field, k))) {
              reflection->SetRepeatedDouble(&message, field, k, 0.0);
            }
          } else if (is_negative_zero(reflection->GetDouble(message, field))) {
            reflection->SetDouble(&message, field, 0.0);
          }
          break;
        case FieldDescriptor::CPPTYPE_FLOAT:
          if (field->is_repeated()) {
            if (is_negative_zero(reflection->GetRepeatedFloat(message, field, k))) {
              reflection->SetRepeatedFloat(&message, field, k, 0.0f);
            }
          } else if (is_negative_zero(reflection->GetFloat(message, field))) {
            reflection->SetFloat(&message, field, 0.0f);
          }
          break;
        case FieldDescriptor::CPPTYPE_MESSAGE:
          if (field->is_repeated()) {
            clear_negative_zeros(*reflection->MutableRepeatedMessage(&message, field, k));
          } else if (reflection->HasField(message, field)) {
            clear_negative_zeros(*reflection->MutableMessage(&message, field));
          }
          break;
        default:
          break;
      }
    }
  }
}

}  // namespace

std::string encode_message(Message& message) {
  // The clearing happens in place, so the caller's message keeps +0.0 in those fields after
  // encoding.
  clear_negative_zeros(message);
  return message.SerializeAsString();
}

}  // namespace torvi_router
