/*
 * Runs a scripted component through its life cycle and configuration calls, then compares states,
 * callback order, execution counts and error texts with what is expected. The transition cases are
 * rows of a table driven by one parameterised test; the remaining tests cover failed
 * initialisation, when cycles run, and configuration changes. Where a context runs, requests come
 * from the test's thread while the context executes cycles, so the tests wait for a state or a
 * count with a time limit instead of sleeping. Tests that check for overlapping callbacks do so
 * after finalising the component.
 */
#include <gtest/gtest.h>

#include <memory>

#include "middleware/component/ExecutionContext.h"
#include "middleware/component/RTObject.h"
#include "unit/middleware/ScriptedComponent.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;
using Slot = ScriptedComponent::Slot;

// A scripted component, initialised and running its own execution context.
std::unique_ptr<ScriptedComponent> startComponent(const char* kind = "periodic", const char* rate = "1000") {
  // The properties must be complete before setInstance takes them, and the context starts only
  // after initialisation. The checks are EXPECT because ASSERT cannot be used in a function that
  // returns a value, so after a failure here the calling test still goes on.
  auto component = std::make_unique<ScriptedComponent>();
  RTC::Properties props;
  props.setProperty("ec.kind", kind);
  props.setProperty("ec.rate", rate);
  component->setInstance("Scripted", "Scripted0", props);
  EXPECT_TRUE(component->initialize());
  const RTC::Outcome started = component->startContext();
  EXPECT_TRUE(started.ok) << started.reason;
  return component;
}

// One action on the component. The expected code is compared for the three requests only; a
// FailExecute step makes no request, so its row carries a code that is not read.
struct Step {
  enum Op { Activate, Deactivate, Reset, FailExecute } op;
  RTC::ReturnCode_t expected;
};

// A row of the table: the scripted answers, the steps to take, and what must hold after the last
// one. A null lastErrorContains demands an empty last error, not that the error goes unchecked.
struct TransitionCase {
  const char* name;
  std::vector<std::pair<Slot, Answer>> answers;
  std::vector<Step> steps;
  RTC::LifeCycleState finalState;
  std::vector<std::string> calls;  // callbacks with a name, in order, after initialisation
  const char* lastErrorContains;
};

// GoogleTest finds this by argument-dependent lookup when it prints the parameter, so it has to
// stay in the namespace of TransitionCase.
void PrintTo(const TransitionCase& c, std::ostream* os) { *os << c.name; }

class TransitionTable : public ::testing::TestWithParam<TransitionCase> {};

TEST_P(TransitionTable, EndsInTheExpectedStateAfterTheExpectedCallbacks) {
  const TransitionCase& c = GetParam();
  auto component = startComponent();
  // Drops what start-up recorded, so the row lists only callbacks caused by its steps. The answers
  // are set after start-up as well, so they cannot disturb initialisation.
  component->clearCalls();
  for (const auto& [slot, answer] : c.answers) component->answers[slot] = answer;

  for (const Step& step : c.steps) {
    switch (step.op) {
      case Step::Activate:
        EXPECT_EQ(component->activate_component(), step.expected);
        break;
      case Step::Deactivate:
        EXPECT_EQ(component->deactivate_component(), step.expected);
        break;
      case Step::Reset:
        EXPECT_EQ(component->reset_component(), step.expected);
        break;
      case Step::FailExecute:
        // The failure comes from a cycle in the context and not from a request, so the component
        // must be active here and the test has to wait for the error state. The answer goes back
        // to Ok afterwards; otherwise a later Activate would fail again in its next cycle and the
        // row could not end in ACTIVE_STATE.
        component->answers[Slot::Execute] = Answer::ThrowBadAlloc;
        EXPECT_TRUE(component->waitForState(RTC::ERROR_STATE, 5s));
        component->answers[Slot::Execute] = Answer::Ok;
        break;
    }
  }
  EXPECT_EQ(component->getState(), c.finalState);
  // Cycles may run any number of times between steps, so the rows list no entry for them; an exact
  // comparison would otherwise depend on timing.
  EXPECT_EQ(component->calls(), c.calls);
  if (c.lastErrorContains != nullptr) {
    EXPECT_NE(component->getLastError().find(c.lastErrorContains), std::string::npos)
        << component->getLastError();
  } else {
    EXPECT_EQ(component->getLastError(), "");
  }
  component->finalize();
  EXPECT_FALSE(component->overlapped.load());
}

const RTC::ReturnCode_t OK = RTC::RTC_OK;
const RTC::ReturnCode_t ERR = RTC::RTC_ERROR;
const RTC::ReturnCode_t PRE = RTC::PRECONDITION_NOT_MET;

// A callback that fails during activation, deactivation or execution adds "aborting" and leads to
// ERROR_STATE, whereas a failing reset stays there without a second "aborting". In
// ResetFailsStaysInError, Activate gives "activated", "aborting" and Reset adds just "reset",
// while the last error now names onReset. Rows that reset successfully expect the last error to be
// empty again.
INSTANTIATE_TEST_SUITE_P(
    Lifecycle, TransitionTable,
    ::testing::Values(
        TransitionCase{"ActivateDeactivate",
                       {},
                       {{Step::Activate, OK}, {Step::Deactivate, OK}},
                       RTC::INACTIVE_STATE,
                       {"activated", "deactivated"},
                       nullptr},
        TransitionCase{"ActivateTwice",
                       {},
                       {{Step::Activate, OK}, {Step::Activate, PRE}},
                       RTC::ACTIVE_STATE,
                       {"activated"},
                       nullptr},
        TransitionCase{
            "DeactivateWhileInactive", {}, {{Step::Deactivate, PRE}}, RTC::INACTIVE_STATE, {}, nullptr},
        TransitionCase{"ResetWhileInactive", {}, {{Step::Reset, PRE}}, RTC::INACTIVE_STATE, {}, nullptr},
        TransitionCase{"ActivatedReturnsError",
                       {{Slot::Activated, Answer::Error}},
                       {{Step::Activate, ERR}},
                       RTC::ERROR_STATE,
                       {"activated", "aborting"},
                       "onActivated returned RTC_ERROR"},
        TransitionCase{"ActivatedThrowsBadAlloc",
                       {{Slot::Activated, Answer::ThrowBadAlloc}},
                       {{Step::Activate, ERR}, {Step::Activate, PRE}, {Step::Deactivate, PRE}},
                       RTC::ERROR_STATE,
                       {"activated", "aborting"},
                       "onActivated threw std::bad_alloc"},
        TransitionCase{"ErrorThenReset",
                       {{Slot::Activated, Answer::ThrowBadAlloc}},
                       {{Step::Activate, ERR}, {Step::Reset, OK}},
                       RTC::INACTIVE_STATE,
                       {"activated", "aborting", "reset"},
                       nullptr},
        TransitionCase{"ResetFailsStaysInError",
                       {{Slot::Activated, Answer::Error}, {Slot::Reset, Answer::Error}},
                       {{Step::Activate, ERR}, {Step::Reset, ERR}},
                       RTC::ERROR_STATE,
                       {"activated", "aborting", "reset"},
                       "onReset returned RTC_ERROR"},
        TransitionCase{"DeactivatedFails",
                       {{Slot::Deactivated, Answer::Error}},
                       {{Step::Activate, OK}, {Step::Deactivate, ERR}},
                       RTC::ERROR_STATE,
                       {"activated", "deactivated", "aborting"},
                       "onDeactivated returned"},
        TransitionCase{
            "ExecuteThrowsThenResetAndActivateAgain",
            {},
            {{Step::Activate, OK}, {Step::FailExecute, OK}, {Step::Reset, OK}, {Step::Activate, OK}},
            RTC::ACTIVE_STATE,
            {"activated", "aborting", "reset", "activated"},
            nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// No context is started here: the exception must surface as a false result, with the state still
// CREATED_STATE and the reason kept as the last error.
TEST(Lifecycle, FailedInitialisationReportsTheReason) {
  ScriptedComponent component;
  component.answers[Slot::Initialize] = Answer::ThrowBadAlloc;
  component.setInstance("Scripted", "Scripted0", RTC::Properties());
  EXPECT_FALSE(component.initialize());
  EXPECT_EQ(component.getState(), RTC::CREATED_STATE);
  EXPECT_NE(component.getLastError().find("onInitialize threw"), std::string::npos);
}

TEST(Lifecycle, ExecutesOnlyWhileActive) {
  auto component = startComponent();
  EXPECT_EQ(component->executions.load(), 0);
  ASSERT_EQ(component->activate_component(), RTC::RTC_OK);
  ASSERT_TRUE(component->waitForExecutions(5, 5s));
  ASSERT_EQ(component->deactivate_component(), RTC::RTC_OK);
  // Deactivation ran in the context's thread between cycles: no cycle can follow it.
  const int after = component->executions.load();
  // Passing an empty job through the context before comparing gives a stray cycle the chance to
  // show up in the count.
  component->getExecutionContext()->call<int>([] { return 0; }, 5s);
  EXPECT_EQ(component->executions.load(), after);
  component->finalize();
}

TEST(Lifecycle, EventContextRunsOnceForEachWakeUp) {
  auto component = startComponent("event");
  ASSERT_EQ(component->activate_component(), RTC::RTC_OK);
  // Activation by itself must not cause a cycle in an event context.
  EXPECT_EQ(component->executions.load(), 0);
  component->dataReceived();
  // Waiting for the first cycle before the second wake-up keeps the test independent of what
  // happens to two wake-ups that are pending together.
  ASSERT_TRUE(component->waitForExecutions(1, 5s));
  component->dataReceived();
  ASSERT_TRUE(component->waitForExecutions(2, 5s));
  component->finalize();
}

TEST(Configuration, ChangesApplyBetweenCallbacksWhileTheContextRuns) {
  auto component = startComponent("periodic", "2000");
  ASSERT_EQ(component->activate_component(), RTC::RTC_OK);
  // Several threads change the value while onExecute keeps reading it; each change must land
  // between two callbacks, never during one.
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    // The index t is captured by value because the loop changes it while the threads run. The
    // values are 0 to 49, 100 to 149 and 200 to 249, all of them convertible: an exception leaving
    // this function would end the whole process.
    writers.emplace_back([&component, t] {
      for (int i = 0; i < 50; ++i) {
        const std::string value = std::to_string(t * 100 + i);
        component->set_configuration("Gain", value.c_str());
      }
    });
  }
  // With all writers finished, the next change is certainly the last one. No writer uses 77, so
  // reading it back proves that this very change was applied.
  for (auto& w : writers) w.join();
  component->set_configuration("Gain", "77");
  EXPECT_EQ(component->gainValue(), 77);
  ASSERT_EQ(component->deactivate_component(), RTC::RTC_OK);
  component->finalize();
  EXPECT_FALSE(component->overlapped.load());
}

TEST(Configuration, RefusedValueNamesParameterAndTextAndRestoresTheDefault) {
  auto component = startComponent();
  // Sets a value other than the default first, so that the check for 1 below tells a return to the
  // default from merely keeping the previous 5.
  component->set_configuration("Gain", "5");
  try {
    component->set_configuration("Gain", "five");
    FAIL() << "a value that does not convert was accepted";
  } catch (const RTC::InvalidConfiguration& e) {
    EXPECT_STREQ(e.name.in(), "Gain");
    EXPECT_STREQ(e.value.in(), "five");
    EXPECT_NE(std::string(e.reason.in()).find("five"), std::string::npos);
  }
  EXPECT_EQ(component->gainValue(), 1);
  // An unknown parameter name is refused with the same exception type as a bad value.
  EXPECT_THROW(component->set_configuration("NoSuch", "1"), RTC::InvalidConfiguration);
  component->finalize();
}

TEST(Configuration, ProfileDefaultSetAppliesAfterInitialise) {
  ScriptedComponent component;
  RTC::Properties props;
  // The value has to be in the properties before setInstance. Since 9 differs from the default of
  // 1, the check shows that initialisation applied it, with no context running.
  props.setProperty("conf.default.Gain", "9");
  component.setInstance("Scripted", "Scripted0", props);
  ASSERT_TRUE(component.initialize());
  EXPECT_EQ(component.gainValue(), 9);
}

}  // namespace
}  // namespace vantrel_test
