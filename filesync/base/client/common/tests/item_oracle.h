// Test support: the full-runtime copy of the core schema (oracle/core_full.proto, made
// from the lite schema at build time) used as an oracle. Its reflection fills every field
// of an item and lists which fields two messages differ in, so tests can check code
// written against the lite classes field by field without restating the schema.
#ifndef FILESYNC_BASE_CLIENT_COMMON_TESTS_ITEM_ORACLE_H_
#define FILESYNC_BASE_CLIENT_COMMON_TESTS_ITEM_ORACLE_H_

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>

#include <set>
#include <string>

#include "gtest/gtest.h"
#include "oracle/core_full.pb.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {
namespace oracle_testing {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// The converse of a message between the two runtimes, through the wire form.
template <typename To, typename From>
To Convert(const From& from) {
  To to;
  EXPECT_TRUE(to.ParseFromString(from.SerializeAsString()));
  return to;
}

// A valid enum value other than the field's default.
inline const google::protobuf::EnumValueDescriptor* OtherEnumValue(const FieldDescriptor* field,
                                                                   int avoid) {
  const auto* type = field->enum_type();
  for (int i = type->value_count() - 1; i >= 0; --i) {
    if (type->value(i)->number() != avoid) return type->value(i);
  }
  return type->value(0);
}

// Sets singular scalar `field` (or adds one element when repeated) to a value other than
// its default; `variant` picks different values for repeated elements.
inline void SetScalar(Message* message, const FieldDescriptor* field, int variant) {
  const Reflection* r = message->GetReflection();
  const bool repeated = field->is_repeated();
  const std::string text = "v" + std::to_string(field->number()) + "_" + std::to_string(variant);
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      repeated ? r->AddInt32(message, field, 7 + variant)
               : r->SetInt32(message, field, 7 + variant);
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      repeated ? r->AddInt64(message, field, 70 + variant)
               : r->SetInt64(message, field, 70 + variant);
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      repeated ? r->AddUInt32(message, field, 8 + variant)
               : r->SetUInt32(message, field, 8 + variant);
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      repeated ? r->AddUInt64(message, field, 80 + variant)
               : r->SetUInt64(message, field, 80 + variant);
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      repeated ? r->AddDouble(message, field, 1.5 + variant)
               : r->SetDouble(message, field, 1.5 + variant);
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
      repeated ? r->AddFloat(message, field, 2.5f + variant)
               : r->SetFloat(message, field, 2.5f + variant);
      break;
    case FieldDescriptor::CPPTYPE_BOOL: {
      const bool value = repeated ? true : !field->default_value_bool();
      repeated ? r->AddBool(message, field, value) : r->SetBool(message, field, value);
      break;
    }
    case FieldDescriptor::CPPTYPE_ENUM: {
      const int avoid = repeated ? -1 : field->default_value_enum()->number();
      const auto* value = OtherEnumValue(field, avoid);
      repeated ? r->AddEnum(message, field, value) : r->SetEnum(message, field, value);
      break;
    }
    case FieldDescriptor::CPPTYPE_STRING:
      repeated ? r->AddString(message, field, text) : r->SetString(message, field, text);
      break;
    case FieldDescriptor::CPPTYPE_MESSAGE: break;
  }
}

// Sets every field of `message`, sub-messages and two elements of every repeated field
// included, down to `depth` levels of sub-messages.
inline void FillAllFields(Message* message, int depth = 3) {
  const auto* descriptor = message->GetDescriptor();
  const Reflection* r = message->GetReflection();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    const int count = field->is_repeated() ? 2 : 1;
    for (int k = 0; k < count; ++k) {
      if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        if (depth == 0) continue;
        Message* sub = field->is_repeated() ? r->AddMessage(message, field)
                                            : r->MutableMessage(message, field);
        FillAllFields(sub, depth - 1);
      } else {
        SetScalar(message, field, k);
      }
    }
  }
}

inline std::string FieldText(const Message& message, const FieldDescriptor* field, int index) {
  std::string text;
  google::protobuf::TextFormat::PrintFieldValueToString(message, field, index, &text);
  return text;
}

// True when `field` holds the same presence and values in both messages.
inline bool SameField(const Message& a, const Message& b, const FieldDescriptor* field) {
  const Reflection* ra = a.GetReflection();
  const Reflection* rb = b.GetReflection();
  if (field->is_repeated()) {
    if (ra->FieldSize(a, field) != rb->FieldSize(b, field)) return false;
    for (int i = 0; i < ra->FieldSize(a, field); ++i) {
      if (FieldText(a, field, i) != FieldText(b, field, i)) return false;
    }
    return true;
  }
  return ra->HasField(a, field) == rb->HasField(b, field) &&
         FieldText(a, field, -1) == FieldText(b, field, -1);
}

// The fields in which `a` and `b` differ, as field numbers; inside a singular sub-message
// present in both, as "<outer>.<inner>".
inline std::set<std::string> ChangedFields(const Message& a, const Message& b) {
  std::set<std::string> changed;
  const auto* descriptor = a.GetDescriptor();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    if (SameField(a, b, field)) continue;
    const std::string number = std::to_string(field->number());
    if (!field->is_repeated() && field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE &&
        a.GetReflection()->HasField(a, field) && b.GetReflection()->HasField(b, field)) {
      for (const std::string& inner : ChangedFields(a.GetReflection()->GetMessage(a, field),
                                                    b.GetReflection()->GetMessage(b, field))) {
        changed.insert(number + "." + inner);
      }
    } else {
      changed.insert(number);
    }
  }
  return changed;
}

// An item with every field set, as the lite class.
inline torvy::ds::Item FullyPopulatedItem() {
  torvy::ds::oracle::Item full;
  FillAllFields(&full);
  return Convert<torvy::ds::Item>(full);
}

}  // namespace oracle_testing
}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_COMMON_TESTS_ITEM_ORACLE_H_
