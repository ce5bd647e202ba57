// The observer lists: attach order, duplicates, detach, the text form, and re-entrance.
#include <map>
#include <sstream>

#include "ClientFixture.h"
#include "Observers.h"

namespace ei::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using namespace com_valk::si::ruv;

// Delivers events to a client over a test bus and compares what its observers write into a shared
// journal. A test attaches and detaches observers, then calls a deliver method that builds a
// message and hands it to the bus; the observers run inside that call, so the journal is complete,
// or an exception arrives, when it returns. State and information observers sit in separate lists
// that go through the same scripts. Later tests act from inside callbacks while an event is still
// running. The client calls the attached objects themselves, so no event may follow once a test's
// local observers are gone.
class AClientWithObservers : public ClientTest {
protected:
    AClientWithObservers() : client(makeClient()) {}

    void deliverState(unsigned char state) {
        MessageBuilder msg(EI_ENGINE_STATE_DATA);
        msg.source(300).ubyte(EI_TAG_ENGINE_STATE, state);
        bus.deliverNotification(301, msg.get());
    }
    void deliverDisconnect() {
        MessageBuilder msg(ZIN_DISCONNECTED);
        // The source here is the system server id, where the two data messages use 300.
        msg.source(ZIN_SYSTEM_SERVER_ID).udword(EI_TAG_UPDATE_KIND, EI_UPDATE_KIND_MARKER);
        bus.deliverNotification(301, msg.get());
    }
    // Both counts are 0, so the item reaches observers with an empty path and no values; item id 5
    // arrives as the name "temperature".
    void deliverItem() {
        MessageBuilder msg(EI_ALL_INFORMATION_DATA);
        msg.source(300)
            .udword(EI_TAG_ITEM_ID, 5)
            .uword(EI_TAG_MRI_ID_COUNT, 0)
            .uword(EI_TAG_VALUE_COUNT, 0);
        bus.deliverNotification(301, msg.get());
    }

    // Declared before the client, so it exists when the client is built and is destroyed after it.
    const LoadedModel model;
    std::unique_ptr<CountingClient> client;
    Journal journal;
};

/** A script of attach (+X) and detach (-X) steps, and who hears the next event, in order. */
struct ListScript {
    // Steps are separated by spaces and name one of A, B or C. Another letter would make the map
    // lookup in the test create a null observer.
    const char* steps;
    std::vector<const char*> heard;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// ListScript.
void PrintTo(const ListScript& script, std::ostream* out) {
    *out << "'" << script.steps << "'";
}

// The bool picks the list under test: true for state observers, false for information observers.
class AnObserverList : public AClientWithObservers,
                       public ::testing::WithParamInterface<std::tuple<bool, ListScript>> {};

TEST_P(AnObserverList, CallsItsEntriesInAttachOrder) {
    const bool stateList = std::get<0>(GetParam());
    const ListScript& script = std::get<1>(GetParam());
    std::map<char, std::unique_ptr<StateObserver>> states;
    std::map<char, std::unique_ptr<InformationObserver>> informations;
    // A std::string is walked rather than the bare literal, whose terminating null character would
    // become a fourth name.
    for (char name : std::string("ABC")) {
        states[name] = std::make_unique<StateObserver>(std::string(1, name), journal);
        informations[name] = std::make_unique<InformationObserver>(std::string(1, name), journal);
    }
    std::istringstream steps(script.steps);
    // Extraction skips white space, so the empty script runs no step and the event meets an empty
    // list.
    for (std::string step; steps >> step;) {
        const char name = step[1];
        if (stateList) {
            step[0] == '+' ? client->attachStateObserver(*states[name])
                           : client->detachStateObserver(*states[name]);
        } else {
            step[0] == '+' ? client->attachInformationObserver(*informations[name])
                           : client->detachInformationObserver(*informations[name]);
        }
    }

    stateList ? deliverState(3) : deliverItem();

    std::vector<std::string> heard;
    for (const std::string& entry : journal) {
        // Keeps the observer's name from an entry such as "A:state 3", which works because the
        // names here are one character long.
        heard.push_back(entry.substr(0, 1));
    }
    EXPECT_THAT(heard, ElementsAreArray(script.heard)) << script.steps;
}

// Two lists times eight scripts give 16 tests. The scripts fix the list rules: a duplicate attach
// is called twice, one detach removes all entries of that observer ("+A +B +A -A" leaves B), a new
// attach goes to the end ("+A +B -A +A" gives B, A), and detaching an absent observer changes
// nothing.
INSTANTIATE_TEST_SUITE_P(
    StateAndInformation, AnObserverList,
    ::testing::Combine(
        ::testing::Bool(),
        ::testing::Values(ListScript{"", {}}, ListScript{"+A +B +C", {"A", "B", "C"}},
                          ListScript{"+A +A", {"A", "A"}}, ListScript{"+A +B +A -A", {"B"}},
                          ListScript{"+A +B -A +A", {"B", "A"}}, ListScript{"+A -B", {"A"}},
                          ListScript{"+A +B +C -B -C", {"A"}}, ListScript{"+A -A -A", {}})),
    ei::test::PrintedName());

TEST_F(AClientWithObservers, DeliversTheDisconnectToStateObserversOnly) {
    StateObserver a("A", journal);
    StateObserver b("B", journal);
    InformationObserver information("I", journal);
    client->attachStateObserver(a);
    // Attached between the two state observers, so the expected journal also shows that the other
    // list does not disturb their order.
    client->attachInformationObserver(information);
    client->attachStateObserver(b);
    deliverDisconnect();
    EXPECT_THAT(journal, ElementsAre("A:disconnected", "B:disconnected"));
}

TEST_F(AClientWithObservers, ChecksItsInvariantInsideTheMonitorAroundEveryChange) {
    StateObserver a("A", journal);
    InformationObserver b("B", journal);
    client->attachStateObserver(a);
    client->detachStateObserver(a);
    client->attachInformationObserver(b);
    client->detachInformationObserver(b);
    // Four changes with one check before and one after each make 8; the recorded holds of 1 show
    // that the monitor was held at those checks.
    EXPECT_EQ(client->invariantChecks, 8);
    EXPECT_THAT(client->holdsAtChecks, ::testing::Each(1));

    // Delivering and the text form check nothing.
    client->invariantChecks = 0;
    deliverState(1);
    deliverItem();
    client->toString();
    EXPECT_EQ(client->invariantChecks, 0);
}

TEST_F(AClientWithObservers, DescribesANewClientInSeventeenCharacters) {
    EXPECT_EQ(client->toString(), "[nof observers=0]");
    EXPECT_EQ(client->toString().size(), 17u);
}

TEST_F(AClientWithObservers, CountsInformationEntriesOnlyDuplicatesIncluded) {
    StateObserver state("S", journal);
    InformationObserver information("I", journal);
    // Two state entries leave the count at 0, while the same information observer attached twice
    // below counts as 2.
    client->attachStateObserver(state);
    client->attachStateObserver(state);
    EXPECT_EQ(client->toString(), "[nof observers=0]");
    client->attachInformationObserver(information);
    client->attachInformationObserver(information);
    EXPECT_EQ(client->toString(), "[nof observers=2]");
}

TEST_F(AClientWithObservers, WritesTheCountInTheStreamsBaseButAlwaysDecimalAsAString) {
    InformationObserver information("I", journal);
    // Ten is the smallest count whose hexadecimal and decimal texts differ: "a" against "10".
    for (int i = 0; i < 10; ++i) {
        client->attachInformationObserver(information);
    }
    std::ostringstream hexStream;
    hexStream << std::hex;
    // Going through a const reference to the interface requires the stream form to be callable on
    // a const client.
    static_cast<const IEIClient&>(*client).toString(hexStream);
    EXPECT_EQ(hexStream.str(), "[nof observers=a]");
    EXPECT_EQ(client->toString(), "[nof observers=10]");
}

TEST_F(AClientWithObservers, LetsAnObserverDetachALaterOneWhichStillHearsTheCurrentEvent) {
    StateObserver a("A", journal);
    StateObserver b("B", journal);
    // The detach runs during state 1, after A's entry is written. B still hears state 1 but not
    // state 2, where the repeated detach finds nothing to remove.
    a.action = [&] { client->detachStateObserver(b); };
    client->attachStateObserver(a);
    client->attachStateObserver(b);
    deliverState(1);
    deliverState(2);
    EXPECT_THAT(journal, ElementsAre("A:state 1", "B:state 1", "A:state 2"));
}

TEST_F(AClientWithObservers, LetsAnObserverAttachANewOneWhichFirstHearsTheNextEvent) {
    StateObserver a("A", journal);
    StateObserver c("C", journal);
    a.action = [&] {
        client->attachStateObserver(c);
        // Clearing the action limits it to one attach; state 2 would otherwise add C a second
        // time. It comes last because the assignment destroys the running closure, whose captures
        // must not be used afterwards.
        a.action = nullptr;
    };
    client->attachStateObserver(a);
    deliverState(1);
    deliverState(2);
    EXPECT_THAT(journal, ElementsAre("A:state 1", "A:state 2", "C:state 2"));
}

TEST_F(AClientWithObservers, LetsAnObserverReadTheTextFormFromItsCallback) {
    InformationObserver a("A", journal);
    std::string text;
    // Runs while the item is being delivered, so the text form must return from within a callback
    // and still count the entry.
    a.action = [&] { text = client->toString(); };
    client->attachInformationObserver(a);
    deliverItem();
    EXPECT_EQ(text, "[nof observers=1]");
}

TEST_F(AClientWithObservers, StopsAnEventAtAThrowingObserverAndDeliversTheNextToAll) {
    StateObserver a("A", journal);
    StateObserver b("B", journal);
    InformationObserver c("C", journal);
    InformationObserver d("D", journal);
    // The entry is written before the action runs, so A appears in the journal for the event it
    // fails. Clearing the action first lets the next event pass.
    a.action = [&] {
        a.action = nullptr;
        throw ObserverFailure{};
    };
    c.action = [&] {
        c.action = nullptr;
        throw ObserverFailure{};
    };
    client->attachStateObserver(a);
    client->attachStateObserver(b);
    client->attachInformationObserver(c);
    client->attachInformationObserver(d);

    EXPECT_THROW(deliverState(1), ObserverFailure);
    EXPECT_THROW(deliverItem(), ObserverFailure);
    deliverState(2);
    deliverItem();

    // In "C:item 2  temperature []" the 2 is the target, the double space encloses the empty path
    // and the brackets hold no values. B and D are absent from the failed events, because the
    // exception leaves the delivery before their turn.
    EXPECT_THAT(journal,
                ElementsAre("A:state 1", "C:item 2  temperature []", "A:state 2", "B:state 2",
                            "C:item 2  temperature []", "D:item 2  temperature []"));
    // A failure detaches nobody: both information entries are still counted.
    EXPECT_EQ(client->toString(), "[nof observers=2]");
}

TEST_F(AClientWithObservers, CallsNothingWhenNoObserverIsAttached) {
    deliverState(4);
    deliverDisconnect();
    deliverItem();
    EXPECT_THAT(journal, IsEmpty());
}

TEST_F(AClientWithObservers, CopiesLongListsBeforeCallingThem) {
    // Longer than any inline buffer: the copy must still be the whole list, in order.
    std::vector<std::unique_ptr<StateObserver>> observers;
    // Holds "O0:state 6" to "O39:state 6" in attach order, so a lost, repeated or moved entry
    // fails the comparison.
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        // Each observer is a separate heap object, so its address stays valid for the client while
        // the vector grows.
        observers.push_back(std::make_unique<StateObserver>("O" + std::to_string(i), journal));
        client->attachStateObserver(*observers.back());
        expected.push_back("O" + std::to_string(i) + ":state 6");
    }
    // The first observer detaches all the others: every one of them still hears this event.
    observers[0]->action = [&] {
        // The loop includes observer 0 itself, so the client's list is empty before the second
        // observer is called.
        for (auto& observer : observers) {
            client->detachStateObserver(*observer);
        }
    };
    deliverState(6);
    EXPECT_THAT(journal, ElementsAreArray(expected));
}

}  // namespace
}  // namespace ei::test
