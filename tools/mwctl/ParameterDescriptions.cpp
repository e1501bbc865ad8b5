/*
 * Merges two remote answers about one component, its configuration and its profile, into one
 * record per parameter, and turns such a record into a warning line for a value outside its usable
 * range. describeParameters makes both calls first, fills the records from the configuration, then
 * walks the profile's properties twice, so that the fallback default fills only the gaps left by
 * the first walk. outsideUsableWarning makes no call and works on the record it is given.
 */
#include "tools/mwctl/ParameterDescriptions.h"

#include <map>

#include "middleware/NVUtil.h"
#include "middleware/ParameterRange.h"
#include "tools/mwctl/Context.h"

namespace mwctl {

std::vector<ParameterDescription> describeParameters(Context& ctx, const Component& c) {
  RTC::ComponentProfile_var profile =
      remote(c.site, ctx.timeoutMs(), [&] { return c.ref->get_component_profile(); });
  SDOPackage::NVList_var config = remote(c.site, ctx.timeoutMs(), [&] { return c.ref->get_configuration(); });

  // conf.NODE.NAME -> field; the profile lists every key of the component's tree.
  std::map<std::string, ParameterDescription> described;
  // The map sorts by name, so the order in which names were first seen is kept apart; the
  // configuration runs first and therefore leads the result.
  std::vector<std::string> order;
  auto entry = [&](const std::string& name) -> ParameterDescription& {
    auto [it, added] = described.try_emplace(name);
    if (added) {
      it->second.name = name;
      order.push_back(name);
    }
    return it->second;
  };
  for (CORBA::ULong i = 0; i < config->length(); ++i) {
    const std::string name = config[i].name.in();
    entry(name).value = NVUtil::toString(config.in(), name.c_str());
  }
  const std::pair<std::string, std::string ParameterDescription::*> fields[] = {
      {"conf.default.", &ParameterDescription::defaultText},
      {std::string("conf.") + RTC::kParameterDefaultNode + ".", &ParameterDescription::defaultText},
      {std::string("conf.") + RTC::kParameterTypeNode + ".", &ParameterDescription::type},
      {std::string("conf.") + RTC::kParameterRangeNode + ".", &ParameterDescription::range},
      {std::string("conf.") + RTC::kParameterUsableNode + ".", &ParameterDescription::usable},
      {std::string("conf.") + RTC::kParameterOutsideNode + ".", &ParameterDescription::outside},
      {std::string("conf.") + RTC::kParameterDescriptionNode + ".", &ParameterDescription::description},
  };
  const SDOPackage::NVList& properties = profile->properties;
  // The default set's value last and only where the bound default is missing: a set changes it, and
  // alone it names no parameter the component has (a description does).
  for (const bool defaults : {false, true}) {
    for (CORBA::ULong i = 0; i < properties.length(); ++i) {
      const std::string key = properties[i].name.in();
      for (const auto& [prefix, field] : fields) {
        const bool isDefault = prefix == "conf.default.";
        if (isDefault != defaults) continue;
        // A key equal to its prefix would give an empty name, so it is skipped.
        // "conf.default.gain" is longer than the 13 characters of its prefix and gives "gain".
        if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string name = key.substr(prefix.size());
        // The count test comes first, so the lookup after it cannot insert a record.
        if (isDefault && (described.count(name) == 0 || !described[name].defaultText.empty())) continue;
        entry(name).*field = NVUtil::toString(properties, key.c_str());
      }
    }
  }
  std::vector<ParameterDescription> result;
  for (const auto& name : order) result.push_back(described[name]);
  return result;
}

std::string outsideUsableWarning(const ParameterDescription& p, const std::string& value) {
  // Without a usable range there is nothing to compare, so the range check is not reached.
  if (p.usable.empty() || RTC::withinRange(value, p.usable, p.type)) return "";
  return p.name + " " + value + " is outside " + p.usable + ", the values that work: " +
         (p.outside.empty() ? "the component may fail when it uses it" : p.outside);
}

}  // namespace mwctl
