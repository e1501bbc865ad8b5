/*
 * Merges the component's configuration, its NAME.FIELD descriptions and, when a default is
 * missing, its profile into one record per parameter. Records are created on first mention, so the
 * configuration, read first, sets the order, and names that are only described follow. The warning
 * text is built from one such record and a candidate value.
 */
#include "tools/mwctl/ParameterDescriptions.h"

#include <map>

#include "middleware/base/NVUtil.h"
#include "middleware/config/ParameterRange.h"
#include "tools/mwctl/Context.h"

namespace vantrel::tools {

std::vector<ParameterDescription> describeParameters(Context& ctx, const Component& c) {
  SDOPackage::NVList_var config = remote(c.site, ctx.timeoutMs(), [&] { return c.ref->get_configuration(); });
  SDOPackage::NVList_var described =
      remote(c.site, ctx.timeoutMs(), [&] { return c.ref->get_parameter_descriptions(); });

  std::map<std::string, ParameterDescription> parameters;
  std::vector<std::string> order;
  // Returns the record for a name, adding it if it is new. The map finds duplicates, while the
  // order list keeps the sequence in which names arrived, which a sorted map would lose.
  auto entry = [&](const std::string& name) -> ParameterDescription& {
    auto [it, added] = parameters.try_emplace(name);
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
  const std::pair<const char*, std::string ParameterDescription::*> fields[] = {
      {RTC::kParameterDefaultField, &ParameterDescription::defaultText},
      {RTC::kParameterTypeField, &ParameterDescription::type},
      {RTC::kParameterRangeField, &ParameterDescription::range},
      {RTC::kParameterUsableField, &ParameterDescription::usable},
      {RTC::kParameterOutsideField, &ParameterDescription::outside},
      {RTC::kParameterDescriptionField, &ParameterDescription::description},
  };
  // NAME.FIELD: the field is what follows the last dot.
  for (CORBA::ULong i = 0; i < described->length(); ++i) {
    const std::string key = described[i].name.in();
    const auto dot = key.rfind('.');
    // Skips keys with no dot or with an empty name. A key a.b.FIELD belongs to the parameter a.b.
    if (dot == std::string::npos || dot == 0) continue;
    for (const auto& [field, member] : fields) {
      // The whole remainder must match, so an unknown field is ignored and creates no record by
      // itself.
      if (key.compare(dot + 1, std::string::npos, field) == 0) {
        entry(key.substr(0, dot)).*member = NVUtil::toString(described.in(), key.c_str());
      }
    }
  }
  // A parameter the descriptions give no default shows the default set's value from the profile: a
  // set changes it, so it comes last and only where the bound default is missing.
  bool lacksDefault = false;
  // An empty default counts as missing, so one such parameter is enough to cost the third remote
  // call.
  for (const auto& name : order) lacksDefault = lacksDefault || parameters[name].defaultText.empty();
  if (lacksDefault) {
    RTC::ComponentProfile_var profile =
        remote(c.site, ctx.timeoutMs(), [&] { return c.ref->get_component_profile(); });
    for (const auto& name : order) {
      ParameterDescription& p = parameters[name];
      if (p.defaultText.empty())
        p.defaultText = NVUtil::toString(profile->properties, ("conf.default." + name).c_str());
    }
  }
  std::vector<ParameterDescription> result;
  for (const auto& name : order) result.push_back(parameters[name]);
  return result;
}

std::string outsideUsableWarning(const ParameterDescription& p, const std::string& value) {
  // Without a stated usable range there is nothing to warn about.
  if (p.usable.empty() || RTC::withinRange(value, p.usable, p.type)) return "";
  return p.name + " " + value + " is outside " + p.usable + ", the values that work: " +
         (p.outside.empty() ? "the component may fail when it uses it" : p.outside);
}

}  // namespace vantrel::tools
