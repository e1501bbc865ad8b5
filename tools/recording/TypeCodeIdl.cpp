/*
 * Rebuilds IDL source text from a CORBA type code. IdlBuilder walks the struct depth first: define
 * asks declarator and spelling for each member's type, and spelling calls define again when it
 * meets a named type. A definition is stored only once its members are done, so the stored order
 * already puts dependencies first. text() then prints that list, opening and closing modules as
 * the scope changes.
 */
#include "tools/recording/TypeCodeIdl.h"

#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vantrel::tools {
namespace {

using Scope = std::vector<std::string>;

// The modules of a named type, from the repository id (IDL:A/B/Name:1.0 -> A, B).
Scope modulesOf(CORBA::TypeCode_ptr type) {
  // "IDL:RTC/TimedOdometry:1.0" is cut to "RTC/TimedOdometry" and yields {"RTC"}; the last part
  // has no slash after it and so is left out. An id without the IDL: prefix yields no modules,
  // which places the type at global scope.
  Scope modules;
  std::string id = type->id();
  if (id.rfind("IDL:", 0) != 0) return modules;
  id = id.substr(4);
  id = id.substr(0, id.rfind(':'));  // the version
  std::size_t from = 0;
  for (std::size_t slash; (slash = id.find('/', from)) != std::string::npos; from = slash + 1) {
    modules.push_back(id.substr(from, slash - from));
  }
  return modules;
}

std::string joined(const Scope& scope, const std::string& name) {
  std::string text;
  for (const auto& part : scope) text += part + "::";
  return text + name;
}

// Collects the definitions a struct needs, each once, dependencies first.
class IdlBuilder {
 public:
  void define(CORBA::TypeCode_ptr type, const std::string& where) {
    const std::string id = type->id();
    // Types are identified by repository id, so one used by several members is defined at its
    // first use and skipped afterwards.
    if (done_.count(id) != 0) return;
    // open_ holds the types whose members are still being walked. Meeting one of them again means
    // the type contains itself, and without this test the recursion would not end.
    if (!open_.insert(id).second)
      throw std::invalid_argument(where + " is a recursive type, which a recording cannot describe");
    const Scope scope = modulesOf(type);
    const std::string name = type->name();
    std::string text;
    switch (type->kind()) {
      case CORBA::tk_struct: {
        std::string members;
        for (CORBA::ULong i = 0; i < type->member_count(); ++i) {
          CORBA::TypeCode_var member = type->member_type(i);
          const std::string memberName = type->member_name(i);
          // This call may define other types first, which is why members are gathered in a local
          // string. The path grows with each level, so an error names the exact member, such as
          // "Pose.position.x".
          members += "  " + declarator(member.in(), memberName, scope, where + "." + memberName) + ";\n";
        }
        text = "struct " + name + " {\n" + members + "};\n";
        break;
      }
      case CORBA::tk_enum: {
        text = "enum " + name + " {\n";
        for (CORBA::ULong i = 0; i < type->member_count(); ++i) {
          text += std::string("  ") + type->member_name(i) + (i + 1 < type->member_count() ? ",\n" : "\n");
        }
        text += "};\n";
        break;
      }
      case CORBA::tk_alias: {
        CORBA::TypeCode_var content = type->content_type();
        text = "typedef " + declarator(content.in(), name, scope, where) + ";\n";
        break;
      }
      default:
        throw std::invalid_argument(where + " has a type (" + name + ") that a recording cannot describe");
    }
    open_.erase(id);
    done_.insert(id);
    // Appended after the recursion into the members, which is what keeps each definition behind
    // the ones it uses.
    definitions_.push_back({scope, text});
  }

  std::string text() const {
    std::string out;
    Scope current;
    // Closes the innermost modules until depth of them remain open.
    auto closeTo = [&](std::size_t depth) {
      while (current.size() > depth) {
        current.pop_back();
        out += std::string(current.size() * 2, ' ') + "};\n";
      }
    };
    for (const auto& [scope, body] : definitions_) {
      // Keeps the modules shared with the previous definition open. Going from {A, B} to {A, C},
      // one is common, so B is closed and C is opened inside A. A module may be reopened later,
      // which IDL allows.
      std::size_t common = 0;
      while (common < current.size() && common < scope.size() && current[common] == scope[common]) ++common;
      closeTo(common);
      while (current.size() < scope.size()) {
        out += std::string(current.size() * 2, ' ') + "module " + scope[current.size()] + " {\n";
        current.push_back(scope[current.size()]);
      }
      const std::string indent(scope.size() * 2, ' ');
      std::size_t from = 0;
      // Indents the body line by line. Text after the last newline would be lost, so each stored
      // body has to end with one.
      for (std::size_t end; (end = body.find('\n', from)) != std::string::npos; from = end + 1) {
        out += indent + body.substr(from, end - from + 1);
      }
    }
    closeTo(0);
    return out;
  }

 private:
  // "T name", with array bounds after the name.
  std::string declarator(CORBA::TypeCode_ptr type, const std::string& name, const Scope& from,
                         const std::string& where) {
    // Array types nest from the outermost dimension inwards, and the bounds are collected in that
    // order: an array of 2 arrays of 3 doubles named m becomes "double m[2][3]".
    std::string bounds;
    CORBA::TypeCode_var element = CORBA::TypeCode::_duplicate(type);
    while (element->kind() == CORBA::tk_array) {
      bounds += "[" + std::to_string(element->length()) + "]";
      element = element->content_type();
    }
    return spelling(element.in(), from, where) + " " + name + bounds;
  }

  std::string spelling(CORBA::TypeCode_ptr type, const Scope& from, const std::string& where) {
    switch (type->kind()) {
      case CORBA::tk_short:
        return "short";
      case CORBA::tk_long:
        return "long";
      case CORBA::tk_longlong:
        return "long long";
      case CORBA::tk_ushort:
        return "unsigned short";
      case CORBA::tk_ulong:
        return "unsigned long";
      case CORBA::tk_ulonglong:
        return "unsigned long long";
      case CORBA::tk_float:
        return "float";
      case CORBA::tk_double:
        return "double";
      case CORBA::tk_boolean:
        return "boolean";
      case CORBA::tk_char:
        return "char";
      case CORBA::tk_octet:
        return "octet";
      case CORBA::tk_string:
        // A length of 0 means unbounded, here and for sequences.
        return type->length() == 0 ? "string" : "string<" + std::to_string(type->length()) + ">";
      case CORBA::tk_sequence: {
        CORBA::TypeCode_var content = type->content_type();
        // Array bounds can only follow a declared name, and a sequence element has none. An array
        // behind a typedef passes, because its kind is then tk_alias.
        if (content->kind() == CORBA::tk_array) {
          throw std::invalid_argument(where + " is a sequence of anonymous arrays, which IDL cannot spell");
        }
        const std::string inner = spelling(content.in(), from, where + "[]");
        return "sequence<" + inner + (type->length() == 0 ? "" : ", " + std::to_string(type->length())) + ">";
      }
      case CORBA::tk_struct:
      case CORBA::tk_enum:
      case CORBA::tk_alias: {
        // Makes sure the definition is stored before the name is used. The name stays bare only
        // when both types sit in the same module; otherwise it is fully scoped, as in "RTC::Time".
        define(type, where);
        const Scope scope = modulesOf(type);
        return scope == from ? std::string(type->name()) : joined(scope, type->name());
      }
      default:
        throw std::invalid_argument(where +
                                    " has a type that mwctl cannot decode (a union, any, object "
                                    "reference, wide character, long double or fixed-point value)");
    }
  }

  std::set<std::string> done_, open_;
  std::vector<std::pair<Scope, std::string>> definitions_;
};

}  // namespace

CORBA::TypeCode_var unaliased(CORBA::TypeCode_ptr type) {
  // Duplicated because the _var releases what it holds, while the caller keeps its own reference.
  // The loop handles a typedef of a typedef.
  CORBA::TypeCode_var resolved = CORBA::TypeCode::_duplicate(type);
  while (resolved->kind() == CORBA::tk_alias) resolved = resolved->content_type();
  return resolved;
}

std::string scopedTypeName(CORBA::TypeCode_ptr type) { return joined(modulesOf(type), type->name()); }

std::string idlOfTypeCode(CORBA::TypeCode_ptr type) {
  // Only the outermost typedefs are looked through, and they do not appear in the text. Typedefs
  // used by members are kept and defined by name.
  CORBA::TypeCode_var resolved = unaliased(type);
  if (resolved->kind() != CORBA::tk_struct) {
    throw std::invalid_argument("the data type is not a struct: mwctl reads struct samples only");
  }
  IdlBuilder builder;
  builder.define(resolved.in(), resolved->name());
  return builder.text();
}

}  // namespace vantrel::tools
