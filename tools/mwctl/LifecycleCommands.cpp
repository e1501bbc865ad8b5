// activate, deactivate, reset, exit.
#include <CLI/CLI.hpp>

#include <chrono>
#include <memory>
#include <thread>

#include "middleware/component/RTObject.h"
#include "tools/mwctl/Context.h"

namespace vantrel::tools {
namespace {

enum class Transition { Activate, Deactivate, Reset };

// The wording of one transition and the states it joins. The verb is also the subcommand's name,
// and from is the state in which a component accepts the request.
struct TransitionWords {
  const char* verb;    // "activate"
  const char* gerund;  // "activating"
  RTC::LifeCycleState from;
  RTC::LifeCycleState to;
};

TransitionWords wordsOf(Transition t) {
  switch (t) {
    case Transition::Activate:
      return {"activate", "activating", RTC::INACTIVE_STATE, RTC::ACTIVE_STATE};
    case Transition::Deactivate:
      return {"deactivate", "deactivating", RTC::ACTIVE_STATE, RTC::INACTIVE_STATE};
    case Transition::Reset:
      return {"reset", "resetting", RTC::ERROR_STATE, RTC::INACTIVE_STATE};
  }
  // Reached only with a value outside the enum; it gives the function a result on every path.
  return {"?", "?", RTC::CREATED_STATE, RTC::CREATED_STATE};
}

struct TransitionOptions {
  std::vector<std::string> components;
};

// Handles the components in the order given and stops at the first failure by throwing. Those
// before it keep their new state and those after it are not asked. The output comes at the end, so
// a failure leaves only the error message.
int runTransition(Context& ctx, Transition transition, const TransitionOptions& options) {
  const TransitionWords words = wordsOf(transition);
  nlohmann::json doc = nlohmann::json::array();
  std::string text;
  for (const auto& address : options.components) {
    const Component c = ctx.resolver().component(address);
    const RTC::ReturnCode_t rc = remote(c.site, ctx.timeoutMs(), [&] {
      switch (transition) {
        case Transition::Activate:
          return c.ref->activate();
        case Transition::Deactivate:
          return c.ref->deactivate();
        case Transition::Reset:
          return c.ref->reset();
      }
      return RTC::BAD_PARAMETER;
    });
    // Asked after the request, so the output shows the state the component really reports, and a
    // refusal can be explained by it.
    const RTC::LifeCycleState state = remote(c.site, ctx.timeoutMs(), [&] { return c.ref->get_state(); });
    if (rc == RTC::PRECONDITION_NOT_MET) {
      // For example, activate needs INACTIVE. A refusal followed by a reading of INACTIVE cannot
      // both describe the same moment.
      if (state == words.from) {
        // Refused in one state, read back in another: somebody else changed it in between.
        throw ToolError(std::string("cannot ") + words.verb + " " + c.instance +
                        ": its state changed while the request was on its way (it is " +
                        RTC::toString(state) + " now); try again");
      }
      throw ToolError(std::string("cannot ") + words.verb + " " + c.instance + ": it is " +
                      RTC::toString(state) + " (" + words.verb + " needs " + RTC::toString(words.from) + ")");
    }
    if (rc != RTC::RTC_OK) {
      // Any other failure is explained by the component's own last error; if that is empty, the
      // return code stands in for it.
      CORBA::String_var reason = remote(c.site, ctx.timeoutMs(), [&] { return c.ref->get_last_error(); });
      std::string line = std::string(words.gerund) + " " + c.instance + " failed";
      line += std::string(reason.in()).empty() ? std::string(" (") + RTC::toString(rc) + ")"
                                               : ": " + std::string(reason.in());
      line += std::string("; it is ") + RTC::toString(state);
      // Uses the address as the user typed it, so the suggested command can be copied.
      if (state == RTC::ERROR_STATE) line += " (mwctl reset " + address + " to recover)";
      throw ToolError(line);
    }
    doc.push_back({{"address", c.display}, {"state", RTC::toString(state)}});
    text += c.instance + ": " + RTC::toString(state) + "\n";
  }
  // One component gives a plain JSON object, several give an array. Scripts depend on this shape,
  // and runExit keeps to it as well.
  ctx.emit(options.components.size() == 1 ? doc[0] : doc, text);
  return 0;
}

struct ExitOptions {
  std::vector<std::string> components;
  bool noWait = false;
  int waitMs = 10000;
};

// Asks each component's process to shut down and, unless told not to wait, polls until it no
// longer answers. The components are taken one after another, each with its own full waiting time,
// and a timeout throws before the remaining ones are asked.
int runExit(Context& ctx, const ExitOptions& options) {
  nlohmann::json doc = nlohmann::json::array();
  std::string text;
  for (const auto& address : options.components) {
    const Component c = ctx.resolver().component(address);
    remote(c.site, ctx.timeoutMs(), [&] { c.ref->exit(); });
    // "exited" is false here because nothing was checked: the request went out, but its effect is
    // unknown.
    if (options.noWait) {
      doc.push_back({{"address", c.display}, {"exited", false}});
      text += c.instance + ": exit requested\n";
      continue;
    }
    // exit() is oneway: the only sign that it worked is that the process stops answering. While it
    // shuts down, the component may be gone already (OBJECT_NOT_EXIST) with the process still there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.waitMs);
    bool gone = false;
    while (!gone && std::chrono::steady_clock::now() < deadline) {
      // Calls the component directly, not through remote(), because the type of the CORBA
      // exception decides the outcome.
      try {
        c.ref->get_state();
      } catch (const CORBA::TRANSIENT&) {
        // TRANSIENT here means that no connection could be made, and COMM_FAILURE below that an
        // existing one broke. Other CORBA exceptions do not prove that the process has ended, so
        // polling goes on.
        gone = true;
      } catch (const CORBA::COMM_FAILURE&) {
        gone = true;
      } catch (const CORBA::Exception&) {
      }
      // The pause keeps the loop from flooding a process that is shutting down. With the default
      // 10000 ms there are at most about 500 tries.
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!gone) {
      throw ToolError("the process of " + c.instance + " still runs " + std::to_string(options.waitMs) +
                      " ms after exit");
    }
    doc.push_back({{"address", c.display}, {"exited", true}});
    text += c.instance + ": exited\n";
  }
  ctx.emit(options.components.size() == 1 ? doc[0] : doc, text);
  return 0;
}

// Registers one subcommand for a transition. The closures hold the options by shared_ptr and the
// transition by value, as both are used after this function has returned; action is held by
// reference and must outlive parsing.
void addTransition(CLI::App& app, Action& action, Transition transition, const char* help) {
  auto options = std::make_shared<TransitionOptions>();
  CLI::App* cmd = app.add_subcommand(wordsOf(transition).verb, help);
  cmd->add_option("components", options->components, "component addresses")->required()->type_name("COMP");
  cmd->callback([options, transition, &action] {
    action = [options, transition](Context& ctx) { return runTransition(ctx, transition, *options); };
  });
}

}  // namespace

// The three state changes share one implementation and differ only in the transition passed. exit
// is set up separately because it has options for waiting.
void addLifecycleCommands(CLI::App& app, Action& action) {
  addTransition(app, action, Transition::Activate,
                "INACTIVE -> ACTIVE: the component starts its work (onActivated)");
  addTransition(app, action, Transition::Deactivate, "ACTIVE -> INACTIVE (onDeactivated)");
  addTransition(app, action, Transition::Reset, "ERROR -> INACTIVE, after a failed callback (onReset)");

  auto exitOptions = std::make_shared<ExitOptions>();
  CLI::App* exitCmd = app.add_subcommand("exit", "shut down the process hosting the component, cleanly");
  exitCmd->add_option("components", exitOptions->components, "component addresses")
      ->required()
      ->type_name("COMP");
  exitCmd->add_flag("--no-wait", exitOptions->noWait,
                    "return once asked, without waiting for the component to go");
  exitCmd->add_option("--wait-ms", exitOptions->waitMs, "how long to wait for the component to go")
      ->check(CLI::Range(1, 600000))
      ->capture_default_str();
  exitCmd->callback([exitOptions, &action] {
    action = [exitOptions](Context& ctx) { return runExit(ctx, *exitOptions); };
  });
}

}  // namespace vantrel::tools
