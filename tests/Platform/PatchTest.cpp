/*
 * Exercises patchers, the boxes in them and the receivers bound to names. A send goes through a
 * symbol's s_thing to the hub for that name, which passes the message to the receivers present and
 * hands back a result code. Object boxes are built from their text through the registered class,
 * whose constructor notes what it was given and which patcher it could see. The fixture's patcher
 * owns the boxes, so freeing it releases them and their objects.
 */
#include "HostFixture.h"

#include <cstring>
#include <utility>

namespace {

struct Thing {
    t_object ob;
    long argc;
    // Filled while thing_new runs, so it shows whether the patcher was already attached at that
    // point and not just afterwards.
    t_object* patcher_seen_at_creation;
};

void* thing_new(t_symbol*, long argc, t_atom*) {
    // Looks the class up by name, so thing_class has to have registered it first; SetUp sees to
    // that.
    auto* x = static_cast<Thing*>(object_alloc(class_findbyname(gensym("box"), gensym("thing"))));
    x->argc = argc;
    object_obex_lookup(x, gensym("#P"), &x->patcher_seen_at_creation);
    return x;
}

t_class* thing_class() {
    static t_class* c = [] {
        t_class* k =
            class_new("thing", thing_new, nullptr, long(sizeof(Thing)), nullptr, A_GIMME, 0);
        // Registered under "box", the same name space that thing_new searches.
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

// The walk as the binding makes it: object boxes whose text is "r " and a name of at
// least two characters.
long list_receivers(std::vector<std::string>* names, t_object* box) {
    t_object* obj = jbox_get_object(box);
    t_object* textfield = jbox_get_textfield(box);
    // Passes over boxes that hold no ordinary object, such as comments, and those that are their
    // own object, as user interface objects are.
    if (!isnewex(box) || !obj || obj == box || !textfield) return 0;
    char* text = nullptr;
    long size = 0;
    object_method(textfield, gensym("getptr"), &text, &size);
    // The size leaves out the closing zero: "r x" has 3 characters and is passed over, "r foo" has
    // 5 and gives "foo".
    if (text && size >= 4 && std::strncmp(text, "r ", 2) == 0) names->push_back(text + 2);
    // Zero lets the walk go on to the next box.
    return 0;
}

long stop_at_second(int* seen, t_object*) {
    // Nonzero ends the walk and becomes its result. The first box gives 0, the second 77.
    return ++*seen == 2 ? 77 : 0;
}

class Patch : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        thing_class();
        patcher = host_patch::new_patcher("/scores/concert.patch");
    }
    void TearDown() override {
        // Null after the test that frees the patcher itself.
        if (patcher) host_patch::free_patcher(patcher);
        HostTest::TearDown();
    }
    t_max_err send(const char* receiver, const char* selector, const std::string& args) {
        // Held in a local so that the atoms outlive the call that points to them. Empty text gives
        // a message without arguments.
        std::vector<t_atom> a = atoms(args);
        return object_method_typed(gensym(receiver)->s_thing, gensym(selector), long(a.size()),
                                   a.data(), nullptr);
    }
    t_object* patcher = nullptr;
};

TEST_F(Patch, AMessageReachesEveryReceiverOfItsNameWithItsDate) {
    host_patch::new_receive_box(patcher, "r foo");
    // The short and the long form bind the same name, so the single "int 3" below is recorded
    // twice.
    host_patch::new_receive_box(patcher, "receive foo");
    host_patch::new_receive_box(patcher, "r bar");
    host_receive::Recorder rec(host_receive::listeners());
    host_runtime::advance(3);
    EXPECT_EQ(send("foo", "int", "3"), MAX_ERR_NONE);
    EXPECT_EQ(send("bar", "set", "1 2.5 x"), MAX_ERR_NONE);
    std::vector<std::string> texts;
    for (auto& d : rec.records())
        texts.push_back(host_runtime::date_text(d.date) + d.text());
    EXPECT_EQ(texts, (std::vector<std::string>{"[      3.000] receive foo int 3",
                                               "[      3.000] receive foo int 3",
                                               "[      3.000] receive bar set 1 2.5 x"}));
    EXPECT_EQ(host_receive::count(gensym("foo")), 2u);
}

TEST_F(Patch, ResultCodesOfSendsToReceivers) {
    t_object* r = host_patch::new_receive_box(patcher, "r codes");
    for (t_max_err code : {MAX_ERR_NONE, MAX_ERR_GENERIC, MAX_ERR_INVALID_PTR, MAX_ERR_DUPLICATE,
                           MAX_ERR_OUT_OF_MEM}) {
        // The code set on the receiver has to come back unchanged as the result of the send.
        host_receive::set_answer(r, code);
        EXPECT_EQ(send("codes", "bang", ""), code);
    }
    // A name that never had a receive box has nothing bound to it.
    EXPECT_EQ(gensym("nobody")->s_thing.load(), nullptr);
}

TEST_F(Patch, ANameWhoseReceiversAreGoneIsUnboundAndItsOldHubRefuses) {
    t_object* r = host_patch::new_receive_box(patcher, "r gone");
    // Fetched while the receiver exists, since the name no longer leads to the hub after the free.
    // The hub itself stays valid and answers with an error.
    t_object* hub = gensym("gone")->s_thing;
    ASSERT_NE(hub, nullptr);
    object_free(r);
    EXPECT_EQ(gensym("gone")->s_thing.load(), nullptr);
    t_atom one = host_atom::make_long(1);
    EXPECT_EQ(object_method_typed(hub, gensym("int"), 1, &one, nullptr), MAX_ERR_GENERIC);
}

// Each send reaches the receivers the name has at that moment, however many sends to the
// same name or to another came before.
TEST_F(Patch, EachSendReachesTheReceiversOfItsMoment) {
    host_receive::Recorder rec(host_receive::listeners());
    const auto sent = [&](const char* name) {
        // Cleared before each send, so the size counts this send alone.
        rec.clear();
        // Sent in a statement of its own: as arguments of make_pair, the send and the size could
        // be evaluated in either order.
        const t_max_err err = send(name, "bang", "");
        return std::make_pair(err, rec.size());
    };
    using Sent = std::pair<t_max_err, std::size_t>;
    t_object* first = host_patch::new_receive_box(patcher, "r hop");
    host_patch::new_receive_box(patcher, "r other");
    EXPECT_EQ(sent("hop"), Sent(MAX_ERR_NONE, 1u));
    // Repeats the send with nothing changed. Together with the later sends it would expose a list
    // of targets kept from an earlier one: the count has to go to 2 with the second box and back
    // to 1 when the first is freed.
    EXPECT_EQ(sent("hop"), Sent(MAX_ERR_NONE, 1u));
    t_object* second = host_patch::new_receive_box(patcher, "r hop");
    EXPECT_EQ(sent("hop"), Sent(MAX_ERR_NONE, 2u));
    // A send to another name in between must not disturb the targets of "hop".
    EXPECT_EQ(sent("other"), Sent(MAX_ERR_NONE, 1u));
    EXPECT_EQ(sent("hop"), Sent(MAX_ERR_NONE, 2u));
    t_object* hub = gensym("hop")->s_thing;
    object_free(first);
    EXPECT_EQ(sent("hop"), Sent(MAX_ERR_NONE, 1u));
    object_free(second);
    rec.clear();
    // Goes straight to the old hub, since the name is unbound by now.
    t_atom one = host_atom::make_long(1);
    EXPECT_EQ(object_method_typed(hub, gensym("int"), 1, &one, nullptr), MAX_ERR_GENERIC);
    EXPECT_EQ(rec.size(), 0u);
}

TEST_F(Patch, TheWalkListsOnlyShortFormReceiveBoxesWithTheirNames) {
    host_patch::new_object_box(patcher, "thing 1 2");
    host_patch::new_receive_box(patcher, "r foo");
    host_patch::new_receive_box(patcher, "r x");
    host_patch::new_receive_box(patcher, "receive bar");
    host_patch::new_comment_box(patcher, "r comment");
    t_object* sub = host_patch::new_subpatcher(patcher, "p inner");
    host_patch::new_receive_box(sub, "r deep");
    std::vector<std::string> names;
    // Starts at -1 so that the 0 checked below proves the walk wrote its result.
    long result = -1;
    // PI_DEEP takes the walk into the subpatcher, hence "deep". The others drop out: "r x" is too
    // short, "receive bar" is the long form, the comment is no object box and "thing 1 2" does not
    // start with "r ".
    object_method(patcher, gensym("iterate"), list_receivers, &names, PI_WANTBOX | PI_DEEP,
                  &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(names, (std::vector<std::string>{"foo", "deep"}));
    names.clear();
    object_method(patcher, gensym("iterate"), list_receivers, &names, PI_WANTBOX, &result);
    EXPECT_EQ(names, std::vector<std::string>{"foo"});
}

TEST_F(Patch, AWalkEndsWhenTheCallbackAnswers) {
    for (int i = 0; i < 4; ++i)
        host_patch::new_comment_box(patcher, "c");
    int seen = 0;
    long result = 0;
    object_method(patcher, gensym("iterate"), stop_at_second, &seen, PI_WANTBOX, &result);
    // Of four boxes only two were visited, so the walk stopped at the nonzero answer.
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(result, 77);
}

TEST_F(Patch, ObjectBoxesKnowTheirPatcherFromCreationOn) {
    // new_object_box returns the object inside the box, not the box, which is why the cast to
    // Thing holds.
    auto* x = reinterpret_cast<Thing*>(host_patch::new_object_box(patcher, "thing a 2 3.5"));
    ASSERT_NE(x, nullptr);
    // The class name is not counted: a, 2 and 3.5 are the arguments.
    EXPECT_EQ(x->argc, 3);
    EXPECT_EQ(x->patcher_seen_at_creation, patcher);
    t_object* p = nullptr;
    EXPECT_EQ(object_obex_lookup(x, gensym("#P"), &p), MAX_ERR_NONE);
    EXPECT_EQ(p, patcher);
    EXPECT_EQ(std::string(jpatcher_get_filepath(p)->s_name), "/scores/concert.patch");
    EXPECT_EQ(jpatcher_get_dirty(p), 0);
    jpatcher_set_dirty(p, 1);
    EXPECT_EQ(jpatcher_get_dirty(p), 1);
    t_object* alone = static_cast<t_object*>(object_alloc(thing_class()));
    // An object made outside a patcher has no "#P". The failed lookup also clears p, which still
    // held the patcher from above.
    EXPECT_EQ(object_obex_lookup(alone, gensym("#P"), &p), MAX_ERR_GENERIC);
    EXPECT_EQ(p, nullptr);
    object_free(alone);
}

TEST_F(Patch, UnknownClassesAndMalformedBoxesAreRefused) {
    // An unregistered class, a receiver without a name and a box that is no receiver: each gives
    // null and one error.
    EXPECT_EQ(host_patch::new_object_box(patcher, "nosuchclass 1"), nullptr);
    EXPECT_EQ(host_patch::new_receive_box(patcher, "r"), nullptr);
    EXPECT_EQ(host_patch::new_receive_box(patcher, "send foo"), nullptr);
    EXPECT_EQ(errors().size(), 3u);
}

TEST_F(Patch, FreeingThePatcherFreesItsBoxesAndObjects) {
    // A name's hub lives as long as the process: make them before counting.
    host_receive::count(gensym("freed"));
    host_receive::count(gensym("freed2"));
    std::size_t live = host_object::live_count();
    host_patch::new_object_box(patcher, "thing");
    host_patch::new_receive_box(patcher, "r freed");
    // Sits one level down, so its release shows that freeing the patcher reaches into subpatchers.
    host_patch::new_receive_box(host_patch::new_subpatcher(patcher, "p s"), "r freed2");
    host_patch::free_patcher(patcher);
    patcher = nullptr;
    EXPECT_EQ(host_object::live_count(), live - 1); // the patcher itself too
    EXPECT_EQ(gensym("freed")->s_thing.load(), nullptr);
    EXPECT_EQ(gensym("freed2")->s_thing.load(), nullptr);
}

TEST_F(Patch, FreeingAnObjectTakesItsBoxOutOfThePatch) {
    t_object* x = host_patch::new_object_box(patcher, "thing");
    host_patch::new_comment_box(patcher, "after");
    object_free(x);
    // The comment was second. It now comes first with nothing after it, so the box of the freed
    // object is gone from the list and the rest is still linked.
    t_object* first = jpatcher_get_firstobject(patcher);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(jbox_get_maxclass(first), gensym("comment"));
    EXPECT_EQ(jbox_get_nextobject(first), nullptr);
}

} // namespace
