/*
 * Checks how a size or place change of a window is put down to the user, to the program's own
 * request or to the window manager. The first table feeds single sets of facts to causeOfChange(),
 * which keeps no history. The second replays whole sequences through a SizeRequests object, which
 * remembers what was asked and shown, so there the order of steps decides the verdict. Small
 * helper functions build those steps, and one loop turns each into a call on the object. The last
 * test covers a second show on the same object.
 */
#include "app/widgets/user_size.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Every fact on its own, and the ones that outweigh the others.
TEST(UserSize, AChangeIsTheUsersOnlyOnceTheWindowManagerIsDoneAndNoRequestOrStateExplainsIt)
{
    // The facts are filled in by position, and a row that stops early leaves the rest at the
    // defaults of SizeChange. The two "nothing asked, while the window is taken in" rows rely on
    // this: they differ only in the seventh value, given as false for the move and left out for
    // the resize, yet expect TakenIn and Users. A new member put in the middle of SizeChange would
    // shift every row without an error.
    struct Case
    {
        const char *what;
        SizeChange change;
        SizeCause cause;
    };
    // exposed, taken in, maximised, out of maximised, answers a request, a request outstanding,
    // resized (not only moved), with a frame the window manager changed, a request cut down to
    // the screen
    const Case cases[] = {
        {"before the first expose", {false, true, false, false, false, false}, SizeCause::BeforeExposed},
        {"maximised, at the size asked", {true, false, true, false, true, false}, SizeCause::ManagedState},
        {"out of the maximised state", {true, false, false, true, false, false}, SizeCause::OutOfManagedState},
        {"the size asked, while the window is taken in", {true, true, false, false, true, true},
         SizeCause::AnswersRequest},
        {"another size while a request is outstanding and the window is taken in",
         {true, true, false, false, false, true}, SizeCause::CutsRequest},
        {"moved, nothing asked, while the window is taken in", {true, true, false, false, false, false, false},
         SizeCause::TakenIn},
        {"resized, nothing asked, while the window is taken in", {true, true, false, false, false, false},
         SizeCause::Users},
        {"moved, nothing asked, once the window is taken in", {true, false, false, false, false, false, false},
         SizeCause::Users},
        {"another size while a request is outstanding, once the window is taken in",
         {true, false, false, false, false, true}, SizeCause::Users},
        {"nothing asked, once the window is taken in", {true, false, false, false, false, false}, SizeCause::Users},
        {"moved with a frame the window manager changed, once the window is taken in",
         {true, false, false, false, false, false, false, true}, SizeCause::Reframed},
        {"moved with a frame the window manager changed, while a request is outstanding",
         {true, true, false, false, false, true, false, true}, SizeCause::Reframed},
        {"resized, the frame's corner where it was", {true, false, false, false, false, false, true, true},
         SizeCause::Users},
        {"the place asked, with a frame the window manager changed", {true, false, false, false, true, false, false, true},
         SizeCause::AnswersRequest},
        {"a request cut down to the screen, once the window is taken in",
         {true, false, false, false, false, true, true, false, true}, SizeCause::CutsRequest},
        {"a request cut down to the screen, maximised", {true, false, true, false, false, true, true, false, true},
         SizeCause::ManagedState},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Compared by name so that a failure prints readable causes. Two causes that shared a name
        // would pass as equal here.
        EXPECT_STREQ(sizeCauseName(causeOfChange(c.change)), sizeCauseName(c.cause));
    }
}

// One step of what the window system and the program do to a shown window, on a screen that
// leaves it 1500 x 1000.
struct Step
{
    // Decides which other members count: an Ask uses only the size, a StateChange none of them, a
    // Report all.
    enum What { Ask, Report, StateChange } what;
    QSize size;
    bool exposed = true;
    bool managed = false;
    // For a report: whether it is the user's.
    bool users = false;
};

Step ask(int w, int h) { return {Step::Ask, {w, h}}; }
// The verdict has no default, so each report in the table has to say whether it is the user's. The
// defaults describe the usual report, of an exposed window in no managed state.
Step report(int w, int h, bool users, bool exposed = true, bool managed = false)
{
    return {Step::Report, {w, h}, exposed, managed, users};
}
// The size stays an invalid QSize, which the loop never reads for this kind of step.
Step stateChange() { return {Step::StateChange, {}}; }

// A window shown at 800 x 500: which reported sizes are the user's.
TEST(SizeRequests, TellTheUsersResizesFromTheWindowSystemsAnswersAndTheWindowManagersOwn)
{
    struct Case
    {
        const char *what;
        std::vector<Step> steps;
    };
    // Cuts are measured against the 1500 x 1000 room: an asked 900 x 1300 may come back as 900 x
    // 1000, while 1100 for an asked 1200 is the user's, since 1200 would have fitted.
    const Case cases[] = {
        {"a size nobody asked for, once shown: the user's", {report(700, 500, true)}},
        {"each asked size answered", {ask(900, 500), report(900, 500, false), ask(1000, 500), report(1000, 500, false)}},
        {"answers a pixel off", {ask(900, 500), report(901, 499, false)}},
        {"the answer told again as the window is first exposed",
         {ask(900, 500), report(900, 500, false, false), report(900, 500, false), report(880, 500, true)}},
        {"a late answer to an earlier request, then the last one",
         {ask(900, 500), ask(1000, 500), report(900, 500, false), report(1000, 500, false)}},
        {"only the last request answered: the earlier ones with it",
         {ask(900, 500), ask(1000, 500), report(1000, 500, false), report(700, 500, true)}},
        {"the window manager cuts a request down to the screen", {ask(1900, 500), report(1500, 500, false),
                                                                  report(1200, 500, true)}},
        {"cut down in height, a later request still outstanding",
         {ask(900, 1300), ask(1000, 900), report(900, 1000, false), report(1000, 900, false), report(990, 900, true)}},
        // Under load the window system tells the user's resize as the only change: the answer to
        // the request before it, long in coming, is left out.
        {"the user's resize told alone, a request unanswered", {ask(954, 345), report(894, 343, true)}},
        {"another size than one asked within the screen is no cut", {ask(1200, 500), report(1100, 500, true)}},
        // Asked for 900 and back to 800 before any answer: the window system tells neither, as the
        // window ends at the size it had.
        {"requests left unanswered: the user's one-step resize is no answer to them",
         {ask(900, 500), ask(800, 500), report(760, 500, true), report(900, 500, true), report(800, 500, true)}},
        {"after all requests are answered, the user's", {ask(900, 500), report(900, 500, false), report(850, 450, true)}},
        {"mapped at a size of the window manager's, then given its own back",
         {report(100, 30, false, false), report(800, 500, false), report(760, 500, true)}},
        {"before the window is first exposed: the window manager's placement",
         {report(728, 720, false, false), report(700, 500, true)}},
        {"a placement before the first expose takes no request: its late answer is still an answer",
         {ask(900, 500), ask(1300, 500), report(100, 30, false, false), report(828, 364, false, false),
          report(900, 500, false), report(1300, 500, false), report(1200, 500, true)}},
        {"the window manager maximises the window and restores it",
         {stateChange(), report(1920, 1050, false, true, true), stateChange(), report(800, 500, false),
          report(760, 500, true)}},
        {"maximised, the state told after the size", {report(1920, 1050, false, true, true), stateChange(),
                                                     report(800, 500, false), report(760, 500, true)}},
        {"restored before the state is told", {report(1920, 1050, false, true, true), report(800, 500, false),
                                               stateChange(), report(780, 500, false), report(760, 500, true)}},
        {"out of the state at another size: the user's", {report(1920, 1050, false, true, true),
                                                           report(700, 400, true)}},
        {"the size the window has already needs no answer", {ask(800, 500), report(700, 500, true)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each case, so that no request or state is carried over from the case
        // before.
        SizeRequests requests;
        // Has to come before the steps: asking for 800 x 500 leaves nothing outstanding only
        // because the window is known to have that size.
        requests.shown({800, 500});
        int n = 0;
        for (const Step &s : c.steps) {
            // Counted before the step runs and for every kind of step, so the message numbers from
            // 1: in the case cut down to the screen, the report of 1200 is step 3.
            ++n;
            switch (s.what) {
            case Step::Ask:
                requests.asked(s.size);
                break;
            case Step::StateChange:
                // The call doesn't say whether the state was entered or left; only the managed
                // flag of the reports tells that. It may come before or after the report it
                // belongs to, and the table has both orders.
                requests.managedStateChanged();
                break;
            case Step::Report: {
                // Called once for each report and kept in a variable, as the verdict on a report
                // depends on the ones judged before it. A second call just for the failure message
                // could change the later verdicts.
                const SizeCause cause = requests.judge({s.size, s.exposed, s.managed, {1500, 1000}});
                // Only user or not is checked here; the exact cause shows up in the message alone.
                EXPECT_EQ(cause == SizeCause::Users, s.users) << "step " << n << ": " << sizeCauseName(cause);
                break;
            }
            }
        }
    }
}

// A new show starts afresh: a request left unanswered before it does not take the user's resize.
TEST(SizeRequests, ANewShowForgetsWhatWasAskedBefore)
{
    SizeRequests requests;
    requests.shown({800, 500});
    requests.asked({900, 500});
    // The request for 900 x 500 is still unanswered at this point, and the second show makes that
    // same size the window's own.
    requests.shown({900, 500});
    // Exposed and in no managed state, so neither of those can explain the 700 x 500, and no
    // request from before the second show may do so either.
    EXPECT_EQ(requests.judge({{700, 500}, true, false, {1500, 1000}}), SizeCause::Users);
}

} // namespace
