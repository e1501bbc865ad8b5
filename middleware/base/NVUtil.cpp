/*
 * Builds, searches and converts CORBA name-value lists. Lookups by name go through find_index, and
 * stringAt adds the string extraction on top, so the string queries agree on which entry counts.
 * Text read out of an any is only borrowed inside this code; the public functions compare it or
 * copy it before they return. Conversions to and from Properties carry strings alone, while
 * describe also names the types of other values.
 */
#include "middleware/base/NVUtil.h"

#include <cstring>

namespace NVUtil {

namespace {

// Hands back the argument itself or a literal, never a copy, so the result lives no longer than
// the argument does.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// Borrowed from the any; null when it holds no string.
const char* stringIn(const CORBA::Any& value) {
  const char* text = nullptr;
  // Extraction checks the type and does not convert: an any holding the long 5 yields null, not
  // "5".
  if (value >>= text) {
    return text;
  }
  return nullptr;
}

// Null covers two cases: no such entry, or a first entry that holds something else. With n=<long>
// followed by n="x", the answer for n is null, as the second entry is not tried.
const char* stringAt(const SDOPackage::NVList& list, const char* name) {
  const CORBA::Long index = find_index(list, name);
  return index < 0 ? nullptr : stringIn(list[static_cast<CORBA::ULong>(index)].value);
}

const char* kindName(CORBA::TCKind kind) {
  // Indexed by the numeric value of TCKind, so the order must follow that enumeration: tk_null is
  // 0 and tk_objref is 14. A name inserted or removed in the middle would mislabel every kind
  // after it.
  static const char* const kNames[] = {"null",           "void",       "short",
                                       "long",           "ushort",     "ulong",
                                       "float",          "double",     "boolean",
                                       "char",           "octet",      "any",
                                       "TypeCode",       "Principal",  "objref",
                                       "struct",         "union",      "enum",
                                       "string",         "sequence",   "array",
                                       "alias",          "except",     "longlong",
                                       "ulonglong",      "longdouble", "wchar",
                                       "wstring",        "fixed",      "value",
                                       "value_box",      "native",     "abstract_interface",
                                       "local_interface"};
  // The unsigned cast turns a negative value into a huge one, so the single comparison guards both
  // ends of the table.
  const auto index = static_cast<std::size_t>(kind);
  return index < sizeof(kNames) / sizeof(kNames[0]) ? kNames[index] : "unknown";
}

std::string typeOf(const CORBA::Any& value) {
  // type() returns a reference that the caller must release; the _var does so on every path.
  CORBA::TypeCode_var type = value.type();
  std::string text = "<";
  text += kindName(type->kind());
  try {
    // Only named kinds (objref, struct, enum, alias, ...) have a name; the rest raise BadKind.
    const char* name = type->name();
    // An unnamed struct thus prints as "<struct>", without a trailing space.
    if (name != nullptr && *name != '\0') {
      text += ' ';
      text += name;
    }
  } catch (const CORBA::TypeCode::BadKind&) {
  }
  text += '>';
  return text;
}

}  // namespace

SDOPackage::NameValue newNV(const char* name, const char* value) {
  SDOPackage::NameValue nv;
  // The string member takes ownership of a non-const pointer, hence the duplicate; the insertion
  // into the any below copies its text itself.
  nv.name = CORBA::string_dup(orEmpty(name));
  nv.value <<= orEmpty(value);
  return nv;
}

SDOPackage::NameValue newNV(const char* name, const CORBA::Any& value) {
  SDOPackage::NameValue nv;
  nv.name = CORBA::string_dup(orEmpty(name));
  nv.value = value;
  return nv;
}

void appendString(SDOPackage::NVList& list, const char* name, const char* value) {
  // The old length is the index of the new entry; growing a sequence keeps the entries before it.
  const CORBA::ULong last = list.length();
  list.length(last + 1);
  list[last].name = CORBA::string_dup(orEmpty(name));
  list[last].value <<= orEmpty(value);
}

void appendAny(SDOPackage::NVList& list, const char* name, const CORBA::Any& value) {
  const CORBA::ULong last = list.length();
  list.length(last + 1);
  list[last].name = CORBA::string_dup(orEmpty(name));
  list[last].value = value;
}

CORBA::Long find_index(const SDOPackage::NVList& list, const char* name) {
  // A null name searches for "", so it can match an entry whose name is empty.
  const char* wanted = orEmpty(name);
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    const char* entry = list[i].name;
    if (std::strcmp(orEmpty(entry), wanted) == 0) {
      return static_cast<CORBA::Long>(i);
    }
  }
  return -1;
}

bool isString(const SDOPackage::NVList& list, const char* name) { return stringAt(list, name) != nullptr; }

// A missing or non-string entry never matches, even for a null value, which is compared as "" and
// so matches only an entry that holds an empty string.
bool isStringValue(const SDOPackage::NVList& list, const char* name, const char* value) {
  const char* text = stringAt(list, name);
  return text != nullptr && std::strcmp(text, orEmpty(value)) == 0;
}

std::string toString(const SDOPackage::NVList& list, const char* name) {
  return orEmpty(stringAt(list, name));
}

void append(SDOPackage::NVList& to, const SDOPackage::NVList& from) {
  // Without the copy, growing `to` would grow `from` too: with 2 entries the length becomes 4 and
  // the loop would go on to write to[4], past the end. The nested call gets two distinct lists and
  // takes the path below.
  if (&to == &from) {
    const SDOPackage::NVList copy(from);
    append(to, copy);
    return;
  }
  const CORBA::ULong base = to.length();
  to.length(base + from.length());
  for (CORBA::ULong i = 0; i < from.length(); ++i) {
    to[base + i] = from[i];
  }
}

void copyFromProperties(SDOPackage::NVList& list, const RTC::Properties& props) {
  const auto leaves = props.leaves();
  // Entries that survive the resize have both name and value overwritten below, so nothing of the
  // old contents remains.
  list.length(static_cast<CORBA::ULong>(leaves.size()));
  CORBA::ULong i = 0;
  for (const auto& [key, value] : leaves) {
    list[i].name = CORBA::string_dup(key.c_str());
    list[i].value <<= value.c_str();
    ++i;
  }
}

RTC::Properties toProperties(const SDOPackage::NVList& list) {
  RTC::Properties props;
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    const char* name = orEmpty(list[i].name);
    const char* text = stringIn(list[i].value);
    // The first entry of a name is the one that counts, as for every lookup in this file.
    if (text != nullptr && find_index(list, name) == static_cast<CORBA::Long>(i)) {
      props.setProperty(name, text);
    }
  }
  return props;
}

// Strings are neither quoted nor escaped, so a value containing ", " looks like two entries; the
// line is for reading, not for parsing back.
std::string describe(const SDOPackage::NVList& list) {
  std::string line;
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    if (i != 0) {
      line += ", ";
    }
    line += orEmpty(list[i].name);
    line += '=';
    const char* text = stringIn(list[i].value);
    line += text != nullptr ? std::string(text) : typeOf(list[i].value);
  }
  return line;
}

}  // namespace NVUtil
