/*
 * Converts samples whose type is known only at run time. The ORB unmarshals a tap's encapsulation
 * itself; the other conversions build a DynAny tree from the sample or the type code and walk it
 * recursively, reading or filling the leaves in declaration order. The payload writer and reader
 * share that order and the same alignment rule, so a change to one needs the matching change to
 * the other. Member paths such as path[1].x are split into steps and followed down the same kind
 * of tree. The type and the place of its time member are fixed at construction.
 */
#include "tools/recording/DynamicSample.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "tools/common/Printable.h"
#include "tools/recording/TypeCodeIdl.h"

namespace vantrel::tools {
namespace {

// put copies a value's bytes straight from memory under a header that announces little endian, and
// get reverses only big endian input, so a big endian host would get both wrong.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "payloads are written in the host's order");

// Octets in front of the first member. Alignment counts from the octet after them, so both payload
// classes subtract this before they round.
constexpr std::size_t kHeader = 4;
constexpr const char* kTimeId = "IDL:RTC/Time:1.0";
// A sequence that pub or a payload may grow to; far beyond any sample a port carries.
constexpr CORBA::ULong kMaxSequence = 1u << 20;

// Destroys a DynAny tree made by the factory (its components go with it).
struct DynTree {
  DynamicAny::DynAny_var root;
  // Takes over the caller's reference: the pointer a factory call returns goes straight in and
  // must not be released elsewhere.
  explicit DynTree(DynamicAny::DynAny_ptr made) : root(made) {}
  // Releasing the reference alone does not end a DynAny, hence the explicit destroy. Exceptions
  // stop here because a throw while another one unwinds the stack would terminate the program.
  ~DynTree() {
    try {
      if (!CORBA::is_nil(root)) root->destroy();
    } catch (const CORBA::Exception&) {
    }
  }
  // A copy would destroy the same tree a second time.
  DynTree(const DynTree&) = delete;
  DynTree& operator=(const DynTree&) = delete;
};

// Works on the unaliased type because a typedef reports tk_alias, for which the switches in the
// functions below have no case.
CORBA::TCKind kindOf(DynamicAny::DynAny_ptr d) {
  CORBA::TypeCode_var type = d->type();
  return unaliased(type.in())->kind();
}

// Prefers 15 digits so that 0.1 prints as 0.1, and falls back to 17, which bring back any double
// exactly. A float 0.1 widened to double needs the fallback and prints as 0.10000000149011612. NaN
// compares unequal to itself, so it is merely printed twice.
std::string doubleText(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", value);
  if (std::strtod(text, nullptr) != value) std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// An octet prints as a number, a char as the raw character; escaping is left to fieldsLine.
// Strings returned by a DynAny belong to the caller, so a String_var frees them once the
// std::string has its copy.
std::string leafText(DynamicAny::DynAny_ptr d) {
  switch (kindOf(d)) {
    case CORBA::tk_short:
      return std::to_string(d->get_short());
    case CORBA::tk_long:
      return std::to_string(d->get_long());
    case CORBA::tk_longlong:
      return std::to_string(d->get_longlong());
    case CORBA::tk_ushort:
      return std::to_string(d->get_ushort());
    case CORBA::tk_ulong:
      return std::to_string(d->get_ulong());
    case CORBA::tk_ulonglong:
      return std::to_string(d->get_ulonglong());
    case CORBA::tk_float:
      return doubleText(d->get_float());
    case CORBA::tk_double:
      return doubleText(d->get_double());
    case CORBA::tk_boolean:
      return d->get_boolean() ? "true" : "false";
    case CORBA::tk_char:
      return std::string(1, d->get_char());
    case CORBA::tk_octet:
      return std::to_string(d->get_octet());
    case CORBA::tk_string:
      return CORBA::String_var(d->get_string()).in();
    case CORBA::tk_enum: {
      DynamicAny::DynEnum_var e = DynamicAny::DynEnum::_narrow(d);
      return CORBA::String_var(e->get_as_string()).in();
    }
    default:
      return "?";
  }
}

// _narrow hands out a reference of its own: held in a _var so that it is released.
DynamicAny::DynEnum_var asEnum(DynamicAny::DynAny_ptr d) { return DynamicAny::DynEnum::_narrow(d); }
DynamicAny::DynSequence_var asSequence(DynamicAny::DynAny_ptr d) {
  return DynamicAny::DynSequence::_narrow(d);
}

// The kinds that collect and assign step into. Anything else counts as a single value.
bool isComposite(CORBA::TCKind kind) {
  return kind == CORBA::tk_struct || kind == CORBA::tk_sequence || kind == CORBA::tk_array;
}

// Walks depth first and adds one entry per leaf, with the path built on the way down: the root has
// an empty path, so its members start without a dot, giving tm, then tm.sec, or path, path[2],
// path[2].x.
void collect(DynamicAny::DynAny_ptr d, const std::string& path, std::vector<SampleField>& out) {
  const CORBA::TCKind kind = kindOf(d);
  if (!isComposite(kind)) {
    out.push_back({path, leafText(d)});
    return;
  }
  DynamicAny::DynStruct_var asStruct =
      kind == CORBA::tk_struct ? DynamicAny::DynStruct::_narrow(d) : DynamicAny::DynStruct::_nil();
  const CORBA::ULong count = d->component_count();
  // The loop adds nothing for an empty sequence, so without this entry the member would vanish
  // from the text.
  if (count == 0) out.push_back({path, "[]"});
  for (CORBA::ULong i = 0; i < count; ++i) {
    // asStruct and d are the same object, so this seek also selects the member whose name
    // current_member_name returns.
    d->seek(static_cast<CORBA::Long>(i));
    DynamicAny::DynAny_var member = d->current_component();
    const std::string name =
        kind == CORBA::tk_struct
            ? (path.empty() ? "" : path + ".") + CORBA::String_var(asStruct->current_member_name()).in()
            : path + "[" + std::to_string(i) + "]";
    collect(member.in(), name, out);
  }
}

// Builds a payload in memory, header first. The second header octet, 01, announces the little
// endian order in which put copies values.
class PayloadOut {
 public:
  PayloadOut() : bytes_{0x00, 0x01, 0x00, 0x00} {}
  template <class T>
  void put(T value) {
    // The padding must go in before the position is taken, since it moves the place where the
    // value starts.
    align(sizeof(T));
    const std::size_t at = bytes_.size();
    bytes_.resize(at + sizeof(T));
    std::memcpy(bytes_.data() + at, &value, sizeof(T));
  }
  // The length counts the terminating NUL, so "ab" is written as 03 00 00 00, then 61 62 00. Only
  // the length is aligned.
  void putString(const char* text) {
    const std::size_t length = std::strlen(text) + 1;
    put<CORBA::ULong>(static_cast<CORBA::ULong>(length));
    bytes_.insert(bytes_.end(), text, text + length);
  }
  // Moves the buffer out, header included, so this is the last call on a writer.
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  // Pads with zeros up to a multiple of n, counted after the header. With one octet written the
  // buffer holds 5 bytes; a double then needs 7 zeros, which puts it at index 12, offset 8 of the
  // body.
  void align(std::size_t n) {
    while ((bytes_.size() - kHeader) % n != 0) bytes_.push_back(0);
  }
  std::vector<std::uint8_t> bytes_;
};

// Reads members in the order PayloadOut writes them, from octets it borrows and that must outlive
// it. The position starts behind the header, so the caller has to make sure that at least four
// octets exist; fromPayload does.
class PayloadIn {
 public:
  PayloadIn(const std::uint8_t* data, std::size_t size, bool bigEndian)
      : data_(data), size_(size), bigEndian_(bigEndian) {}
  template <class T>
  T get() {
    // Aligning comes first because the padding also uses up octets; need then checks the position
    // where the value really starts.
    align(sizeof(T));
    need(sizeof(T));
    std::uint8_t bytes[sizeof(T)];
    // Puts the octets into host order: big endian 00 00 00 05 becomes 05 00 00 00, which memcpy
    // turns into 5. Going through a local array also avoids a misaligned read.
    for (std::size_t i = 0; i < sizeof(T); ++i)
      bytes[i] = bigEndian_ ? data_[at_ + sizeof(T) - 1 - i] : data_[at_ + i];
    at_ += sizeof(T);
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }
  std::string getString() {
    const CORBA::ULong length = get<CORBA::ULong>();
    // Even an empty string has length 1. Zero has to be refused here because length - 1 below
    // would wrap to 4294967295.
    if (length == 0) throw std::runtime_error("a string without its terminating NUL");
    need(length);
    std::string text(reinterpret_cast<const char*>(data_ + at_), length - 1);
    at_ += length;
    return text;
  }
  std::size_t left() const { return size_ - at_; }

 private:
  // Rounds up without a bounds check: at_ 5 with n 8 gives 4 + (1 + 7) / 8 * 8 = 12. The result
  // may lie beyond the end.
  void align(std::size_t n) { at_ = kHeader + (at_ - kHeader + n - 1) / n * n; }
  void need(std::size_t n) const {
    // at_ is compared first because align may have moved it past size_, and the subtraction would
    // then wrap to a huge number.
    if (at_ > size_ || size_ - at_ < n) throw std::runtime_error("the message ends inside a member");
  }
  const std::uint8_t* data_;
  std::size_t size_;
  bool bigEndian_;
  std::size_t at_ = kHeader;
};

// Leaves write themselves and return. Composites leave the switch and write their components in
// order through the shared loop at the end, each aligning itself.
void writePayload(DynamicAny::DynAny_ptr d, PayloadOut& out) {
  switch (kindOf(d)) {
    case CORBA::tk_short:
      out.put(d->get_short());
      return;
    case CORBA::tk_long:
      out.put(d->get_long());
      return;
    case CORBA::tk_longlong:
      out.put(d->get_longlong());
      return;
    case CORBA::tk_ushort:
      out.put(d->get_ushort());
      return;
    case CORBA::tk_ulong:
      out.put(d->get_ulong());
      return;
    case CORBA::tk_ulonglong:
      out.put(d->get_ulonglong());
      return;
    case CORBA::tk_float:
      out.put(d->get_float());
      return;
    case CORBA::tk_double:
      out.put(d->get_double());
      return;
    case CORBA::tk_boolean:
      out.put<std::uint8_t>(d->get_boolean() ? 1 : 0);
      return;
    case CORBA::tk_char:
      out.put(d->get_char());
      return;
    case CORBA::tk_octet:
      out.put(d->get_octet());
      return;
    case CORBA::tk_string:
      out.putString(CORBA::String_var(d->get_string()).in());
      return;
    case CORBA::tk_enum:
      // An enum travels as its ordinal in four octets, the form readPayload expects.
      out.put(asEnum(d)->get_as_ulong());
      return;
    case CORBA::tk_sequence:
      // Only a sequence carries its length. The reader knows the size of a struct or array from
      // the type, so those write nothing of their own.
      out.put(asSequence(d)->get_length());
      break;
    default:
      break;
  }
  const CORBA::ULong count = d->component_count();
  for (CORBA::ULong i = 0; i < count; ++i) {
    d->seek(static_cast<CORBA::Long>(i));
    DynamicAny::DynAny_var member = d->current_component();
    writePayload(member.in(), out);
  }
}

// Mirrors writePayload case by case. It fills a tree of default values in place and throws at the
// first member that does not fit, leaving the tree half filled; fromPayload then discards it.
void readPayload(DynamicAny::DynAny_ptr d, PayloadIn& in) {
  switch (kindOf(d)) {
    case CORBA::tk_short:
      d->insert_short(in.get<CORBA::Short>());
      return;
    case CORBA::tk_long:
      d->insert_long(in.get<CORBA::Long>());
      return;
    case CORBA::tk_longlong:
      d->insert_longlong(in.get<CORBA::LongLong>());
      return;
    case CORBA::tk_ushort:
      d->insert_ushort(in.get<CORBA::UShort>());
      return;
    case CORBA::tk_ulong:
      d->insert_ulong(in.get<CORBA::ULong>());
      return;
    case CORBA::tk_ulonglong:
      d->insert_ulonglong(in.get<CORBA::ULongLong>());
      return;
    case CORBA::tk_float:
      d->insert_float(in.get<CORBA::Float>());
      return;
    case CORBA::tk_double:
      d->insert_double(in.get<CORBA::Double>());
      return;
    case CORBA::tk_boolean:
      d->insert_boolean(in.get<std::uint8_t>() != 0);
      return;
    case CORBA::tk_char:
      d->insert_char(in.get<CORBA::Char>());
      return;
    case CORBA::tk_octet:
      d->insert_octet(in.get<CORBA::Octet>());
      return;
    case CORBA::tk_string:
      d->insert_string(in.getString().c_str());
      return;
    case CORBA::tk_enum: {
      const CORBA::ULong value = in.get<CORBA::ULong>();
      CORBA::TypeCode_var type = d->type();
      // Ordinals count from zero, so an enum of three names accepts 0 to 2. Checking here yields
      // this precise reason instead of the general one for a CORBA exception.
      if (value >= unaliased(type.in())->member_count())
        throw std::runtime_error("an enum value out of range");
      asEnum(d)->set_as_ulong(value);
      return;
    }
    case CORBA::tk_sequence: {
      const CORBA::ULong length = in.get<CORBA::ULong>();
      // Every element takes at least an octet: a length beyond what is left is a broken message.
      if (length > in.left() || length > kMaxSequence)
        throw std::runtime_error("a sequence longer than the message");
      // Has to come before component_count, since it creates the default elements that the loop
      // fills. A length over the bound of the sequence type makes it throw InvalidValue, which
      // fromPayload turns into a refusal.
      asSequence(d)->set_length(length);
      break;
    }
    default:
      break;
  }
  const CORBA::ULong count = d->component_count();
  for (CORBA::ULong i = 0; i < count; ++i) {
    d->seek(static_cast<CORBA::Long>(i));
    DynamicAny::DynAny_var member = d->current_component();
    readPayload(member.in(), in);
  }
}

// Parses at 64 bits and then checks the range of T, so 70000 for a short is refused rather than
// cut to 4464. Base 0 accepts prefixes: 0x10 is 16 and 010 is 8.
template <class T>
T integerOf(const std::string& text, const std::string& name) {
  // The strto functions set errno on overflow but do not clear it on success, so an old value
  // would look like a failure.
  errno = 0;
  char* end = nullptr;
  // Empty text needs its own test: parsing stops at once on the NUL, which would otherwise pass as
  // a complete zero.
  bool ok = !text.empty();
  T value{};
  if constexpr (std::numeric_limits<T>::is_signed) {
    const long long parsed = std::strtoll(text.c_str(), &end, 0);
    ok = ok && errno == 0 && parsed >= std::numeric_limits<T>::min() &&
         parsed <= std::numeric_limits<T>::max();
    value = static_cast<T>(parsed);
  } else {
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
    // strtoull accepts a minus sign and wraps, so -1 would become the largest unsigned long long
    // and pass for that type.
    ok = ok && text[0] != '-' && errno == 0 && parsed <= std::numeric_limits<T>::max();
    value = static_cast<T>(parsed);
  }
  // Characters left after the number, as in 12abc, refuse the whole text.
  if (!ok || *end != '\0') {
    throw std::invalid_argument(name + "=" + text + ": not an integer in the range of " + name);
  }
  return value;
}

// The whole text must be a number, and errno catches values outside the range of a double, such as
// 1e999.
double realOf(const std::string& text, const std::string& name) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0)
    throw std::invalid_argument(name + "=" + text + ": not a number");
  return value;
}

// Converts the text by the member's own kind. The name is used only in the error messages, where
// it is the full path the user typed.
void setLeaf(DynamicAny::DynAny_ptr d, const std::string& name, const std::string& text) {
  switch (kindOf(d)) {
    case CORBA::tk_short:
      d->insert_short(integerOf<CORBA::Short>(text, name));
      return;
    case CORBA::tk_long:
      d->insert_long(integerOf<CORBA::Long>(text, name));
      return;
    case CORBA::tk_longlong:
      d->insert_longlong(integerOf<CORBA::LongLong>(text, name));
      return;
    case CORBA::tk_ushort:
      d->insert_ushort(integerOf<CORBA::UShort>(text, name));
      return;
    case CORBA::tk_ulong:
      d->insert_ulong(integerOf<CORBA::ULong>(text, name));
      return;
    case CORBA::tk_ulonglong:
      d->insert_ulonglong(integerOf<CORBA::ULongLong>(text, name));
      return;
    case CORBA::tk_octet:
      d->insert_octet(integerOf<CORBA::Octet>(text, name));
      return;
    case CORBA::tk_float:
      d->insert_float(static_cast<CORBA::Float>(realOf(text, name)));
      return;
    case CORBA::tk_double:
      d->insert_double(realOf(text, name));
      return;
    case CORBA::tk_boolean:
      if (text != "true" && text != "false" && text != "1" && text != "0") {
        throw std::invalid_argument(name + "=" + text + ": give true or false");
      }
      d->insert_boolean(text == "true" || text == "1");
      return;
    case CORBA::tk_char:
      if (text.size() != 1) throw std::invalid_argument(name + "=" + text + ": give one character");
      d->insert_char(text[0]);
      return;
    case CORBA::tk_string:
      d->insert_string(text.c_str());
      return;
    case CORBA::tk_enum:
      // Turns the ORB's InvalidValue into the std::invalid_argument that the other bad values here
      // throw.
      try {
        asEnum(d)->set_as_string(text.c_str());
      } catch (const DynamicAny::DynAny::InvalidValue&) {
        throw std::invalid_argument(name + "=" + text + ": not one of the names of " + name + "'s enum");
      }
      return;
    default:
      throw std::invalid_argument(name + ": a member pub cannot set");
  }
}

std::string memberList(CORBA::TypeCode_ptr type) {
  std::string names;
  for (CORBA::ULong i = 0; i < type->member_count(); ++i)
    names += (i ? ", " : "") + std::string(type->member_name(i));
  return names;
}

// "a.b[2].c" -> a, b, [2], c (an index keeps its brackets).
std::vector<std::string> pathParts(const std::string& path) {
  std::vector<std::string> parts;
  std::string current;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '.' || c == '[') {
      // Nothing is pending right after an index, so the dot in [2].c adds no empty part.
      if (!current.empty()) parts.push_back(current);
      current.clear();
      if (c == '[') {
        const std::size_t close = path.find(']', i);
        if (close == std::string::npos) throw std::invalid_argument(path + ": an index without its ]");
        parts.push_back(path.substr(i, close - i + 1));
        // Jumps to the bracket; the loop's own increment then moves past it.
        i = close;
      }
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

// Follows one part per call: parts[at] is the next step and name is the path walked so far. For
// path[1].x=2 the steps are path, then [1], which grows the sequence to two elements, then x; with
// all parts used, setLeaf stores the 2.
void assign(DynamicAny::DynAny_ptr d, const std::vector<std::string>& parts, std::size_t at,
            const std::string& name, const std::string& text) {
  const CORBA::TCKind kind = kindOf(d);
  if (at == parts.size()) {
    if (isComposite(kind)) {
      throw std::invalid_argument(name + " is a " + (kind == CORBA::tk_struct ? "struct" : "sequence") +
                                  ": set its members (" + name +
                                  (kind == CORBA::tk_struct ? ".MEMBER" : "[0]") + "=VALUE)");
    }
    setLeaf(d, name, text);
    return;
  }
  const std::string& part = parts[at];
  // The path including this step, for messages and for the next call. An index joins without a
  // dot: path, path[1], path[1].x.
  const std::string reached = at == 0 ? part : name + (part[0] == '[' ? "" : ".") + part;
  CORBA::TypeCode_var type = d->type();
  CORBA::TypeCode_var plain = unaliased(type.in());
  CORBA::ULong index = 0;
  if (kind == CORBA::tk_struct) {
    if (part[0] == '[')
      throw std::invalid_argument(reached + ": " + (name.empty() ? "the sample" : name) +
                                  " is a struct, not a sequence");
    CORBA::ULong i = 0;
    while (i < plain->member_count() && part != plain->member_name(i)) ++i;
    if (i == plain->member_count()) {
      throw std::invalid_argument(reached + ": " + (name.empty() ? scopedTypeName(type.in()) : name) +
                                  " has no member " + part + " (its members: " + memberList(plain.in()) +
                                  ")");
    }
    index = i;
  } else if (kind == CORBA::tk_sequence || kind == CORBA::tk_array) {
    if (part[0] != '[')
      throw std::invalid_argument(reached + ": " + name + " is a sequence: index it (" + name + "[0])");
    // Strips the brackets, so [2] is parsed as 2. Empty brackets leave empty text, which integerOf
    // refuses.
    index = integerOf<CORBA::ULong>(part.substr(1, part.size() - 2), reached);
    if (kind == CORBA::tk_sequence) {
      // A type code reports length 0 for an unbounded sequence, which gets the general limit
      // instead.
      const CORBA::ULong bound = plain->length() == 0 ? kMaxSequence : plain->length();
      if (index >= bound) throw std::invalid_argument(reached + ": beyond the bound of " + name);
      DynamicAny::DynSequence_var sequence = DynamicAny::DynSequence::_narrow(d);
      // Growing keeps the existing elements and gives the new ones default values: index 4 on two
      // elements makes five. The bound check above keeps index + 1 from wrapping.
      if (index >= sequence->get_length()) sequence->set_length(index + 1);
    } else if (index >= plain->length()) {
      throw std::invalid_argument(reached + ": " + name + " has " + std::to_string(plain->length()) +
                                  " elements");
    }
  } else {
    throw std::invalid_argument(reached + ": " + name + " has no members");
  }
  // Comes after set_length, because the element may not have existed before and set_length moves
  // the current position itself.
  d->seek(static_cast<CORBA::Long>(index));
  DynamicAny::DynAny_var member = d->current_component();
  assign(member.in(), parts, at + 1, reached, text);
}

}  // namespace

std::string fieldsLine(const std::vector<SampleField>& fields) {
  std::string line;
  for (const auto& field : fields)
    line += (line.empty() ? "" : " ") + field.name + "=" + printable(field.value);
  return line;
}

// The narrowed reference belongs to the caller; the codec's _var member takes it over.
DynamicAny::DynAnyFactory_ptr dynAnyFactory(CORBA::ORB_ptr orb) {
  CORBA::Object_var object = orb->resolve_initial_references("DynAnyFactory");
  return DynamicAny::DynAnyFactory::_narrow(object.in());
}

// The type code is only borrowed from the caller, so it is duplicated before it is kept.
DynamicSampleCodec::DynamicSampleCodec(CORBA::ORB_ptr orb, CORBA::TypeCode_ptr type)
    : factory_(dynAnyFactory(orb)), type_(CORBA::TypeCode::_duplicate(type)) {
  schemaIdl_ = idlOfTypeCode(type);
  schemaName_ = scopedTypeName(type);
  CORBA::TypeCode_var plain = unaliased(type);
  // Stops at the first match and looks at direct members only; a time inside a nested struct does
  // not count. Both stamp functions rely on the index found here.
  for (CORBA::ULong i = 0; i < plain->member_count() && stampMember_ < 0; ++i) {
    CORBA::TypeCode_var member = plain->member_type(i);
    CORBA::TypeCode_var memberPlain = unaliased(member.in());
    // Compares the repository id rather than the name, so a different struct that is also called
    // Time is not taken for the stamp.
    if (memberPlain->kind() == CORBA::tk_struct && std::string(memberPlain->id()) == kTimeId) {
      stampMember_ = static_cast<int>(i);
      stampName_ = plain->member_name(i);
    }
  }
}

// The caller owns the new tree and has to destroy it, which is why the results go into a DynTree.
DynamicAny::DynAny_ptr DynamicSampleCodec::dynOf(const CORBA::Any& sample) const {
  return factory_->create_dyn_any(sample);
}

bool DynamicSampleCodec::fromEncapsulation(const std::uint8_t* data, std::size_t size, CORBA::Any& out,
                                           std::string& reason) const {
  try {
    // Takes the same way out as octets that fail to unmarshal, before a stream is made over no
    // data.
    if (size == 0) throw CORBA::MARSHAL();
    cdrEncapsulationStream stream(data, static_cast<CORBA::ULong>(size), true);
    CORBA::Any sample;
    // The octets hold the value without its type, so the Any is given the type first and then
    // reads the data alone.
    sample.replace(type_.in(), nullptr, false);
    sample.NP_unmarshalDataOnly(stream);
    // Assigned last, so a failed unmarshal leaves the caller's sample as it was.
    out = sample;
    return true;
  } catch (const CORBA::SystemException&) {
    reason = "the octets are not a whole " + schemaName_;
    return false;
  }
}

bool DynamicSampleCodec::fromPayload(const std::uint8_t* data, std::size_t size, CORBA::Any& out,
                                     std::string& reason) const {
  // The size is tested first because the other conditions read data[0] and data[1]. The last two
  // header octets are not looked at.
  if (size < kHeader || data[0] != 0x00 || (data[1] != 0x00 && data[1] != 0x01)) {
    reason = "not plain CDR (representation 00 00 or 00 01)";
    return false;
  }
  try {
    DynTree tree(factory_->create_dyn_any_from_type_code(type_.in()));
    // A second octet of 00 means big endian, 01 little endian.
    PayloadIn in(data, size, data[1] == 0x00);
    readPayload(tree.root.in(), in);
    CORBA::Any_var sample = tree.root->to_any();
    // Reached only after every member was read, so out is unchanged on failure.
    out = sample.in();
    return true;
  } catch (const std::runtime_error& e) {
    reason = std::string(e.what()) + " (" + schemaName_ + ")";
  } catch (const CORBA::Exception&) {
    reason = "the message is not a whole " + schemaName_;
  }
  return false;
}

std::vector<std::uint8_t> DynamicSampleCodec::toPayload(const CORBA::Any& sample) const {
  DynTree tree(dynOf(sample));
  PayloadOut out;
  writePayload(tree.root.in(), out);
  return out.take();
}

std::vector<SampleField> DynamicSampleCodec::fields(const CORBA::Any& sample) const {
  DynTree tree(dynOf(sample));
  std::vector<SampleField> out;
  collect(tree.root.in(), "", out);
  return out;
}

// All assignments work on one tree from left to right: a repeated member keeps the last value, and
// a sequence keeps the length it has grown to.
CORBA::Any DynamicSampleCodec::fromAssignments(const std::vector<std::string>& assignments) const {
  DynTree tree(factory_->create_dyn_any_from_type_code(type_.in()));
  for (const auto& assignment : assignments) {
    // Splits at the first equals sign, so the value may hold more of them: name=a=b sets name to
    // a=b. An empty value is passed on, which suits a string member.
    const auto eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0) {
      throw std::invalid_argument(assignment + ": expected MEMBER=VALUE");
    }
    const std::string name = assignment.substr(0, eq);
    assign(tree.root.in(), pathParts(name), 0, "", assignment.substr(eq + 1));
  }
  CORBA::Any_var sample = tree.root->to_any();
  // Returns a copy; the _var frees the Any it holds when the function ends.
  return sample.in();
}

// The member index comes from the codec's type, so the sample must be of that type.
std::uint64_t DynamicSampleCodec::stampNs(const CORBA::Any& sample) const {
  if (stampMember_ < 0) return 0;
  DynTree tree(dynOf(sample));
  tree.root->seek(stampMember_);
  DynamicAny::DynAny_var time = tree.root->current_component();
  time->seek(0);
  DynamicAny::DynAny_var sec = time->current_component();
  time->seek(1);
  DynamicAny::DynAny_var nsec = time->current_component();
  // Widened before the multiplication, since 32 bits would overflow from 5 seconds on. 12 s and 5
  // ns give 12000000005.
  return static_cast<std::uint64_t>(sec->get_ulong()) * 1000000000ULL + nsec->get_ulong();
}

// Changes a copy: the tree holds its own value, so the sample passed in keeps its stamp.
CORBA::Any DynamicSampleCodec::restamped(const CORBA::Any& sample, const RTC::Time& stamp) const {
  if (stampMember_ < 0) return sample;
  DynTree tree(dynOf(sample));
  tree.root->seek(stampMember_);
  DynamicAny::DynAny_var time = tree.root->current_component();
  time->seek(0);
  DynamicAny::DynAny_var sec = time->current_component();
  // The component refers into the tree, so inserting here changes what to_any returns below.
  sec->insert_ulong(stamp.sec);
  time->seek(1);
  DynamicAny::DynAny_var nsec = time->current_component();
  nsec->insert_ulong(stamp.nsec);
  CORBA::Any_var result = tree.root->to_any();
  return result.in();
}

}  // namespace vantrel::tools
