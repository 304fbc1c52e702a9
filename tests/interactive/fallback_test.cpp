// Missing-parameter analysis, prompting and injection over a command view.
#include "tuifallback/fallback.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

#include "util/format.hpp"

namespace zil::tuifallback {
namespace {

// Builds an argument validator for a fixed count. The wording matters as much as the verdict,
// since GetCommandInfo works out the missing arguments from the message: exactly(1) given nothing
// says "accepts 1 arg(s), received 0".
std::function<Error(const std::vector<std::string>&)> exactly(size_t n) {
    return [n](const std::vector<std::string>& a) -> Error {
        return a.size() == n ? Error() : Errorf("accepts %d arg(s), received %d", n, a.size());
    };
}

// A command with one positional argument and five flags, one for each case the analysis tells
// apart. The tests below see "method" and "labels" reported as missing because their last field is
// true, and "secret" left out because its first boolean is true. A map passed in must outlive the
// view, which keeps just the pointer.
CommandView mergeView(std::map<std::string, std::string>* set = nullptr) {
    CommandView v;
    v.name = "pr merge";
    v.argNames = {"number"};
    v.validateArgs = exactly(1);
    v.flags = {
        {"squash", "bool", "squash commits", "false", false, false, false},
        {"limit", "int64", "maximum", "30", false, false, false},
        {"method", "string", "merge method", "", false, false, true},
        {"labels", "stringSlice", "labels", "[]", false, false, true},
        {"secret", "string", "hidden", "", true, false, true},
    };
    // Refuses the value "bad" so that a setter's failure can be tested, and records other values
    // if a map was given. With a null map it accepts them silently.
    v.setFlag = [set](std::string_view name, std::string_view value) -> Error {
        if (value == "bad") {
            return NewError("rejected");
        }
        if (set) {
            (*set)[std::string(name)] = std::string(value);
        }
        return {};
    };
    return v;
}

TEST(GetCommandInfo, PositionalAndFlagParameters) {
    auto view = mergeView();
    auto info = GetCommandInfo(view, {});
    // Positional parameters come first and the flags follow in declared order, which the indexes
    // below rely on.
    ASSERT_EQ(info.Params.size(), 5u);  // arg1 and four visible flags
    EXPECT_EQ(info.Params[0].Name, "arg1");
    EXPECT_TRUE(info.Params[0].IsPositional);
    EXPECT_TRUE(info.Params[0].Required);
    EXPECT_EQ(info.Params[0].Description, "number");
    EXPECT_EQ(info.Params[1].Type, ParamType::Boolean);
    EXPECT_EQ(info.Params[2].Type, ParamType::Number);
    // The flag is declared as a plain string with no list of values in the view, yet it becomes a
    // choice; the analysis supplies the three merge methods itself.
    EXPECT_EQ(info.Params[3].Type, ParamType::Choice);
    EXPECT_EQ(info.Params[3].EnumValues, (std::vector<std::string>{"merge", "squash", "rebase"}));
    EXPECT_EQ(info.Params[4].Type, ParamType::List);
    // Missing arguments are counted from zero while their names are counted from one, so index 0
    // stands for "arg1".
    EXPECT_EQ(info.MissingArgs, (std::vector<int>{0}));
    // The squash and limit flags are not required and so are not missing. "secret" has the same
    // required mark as these two but stays out because it is hidden.
    EXPECT_EQ(info.MissingFlag, (std::vector<std::string>{"method", "labels"}));

    // Given arguments leave nothing positional missing.
    auto given = GetCommandInfo(view, {"12"});
    EXPECT_TRUE(given.MissingArgs.empty());
}

TEST(GetCommandInfo, ArgumentRulesFromTheirMessages) {
    // One validator message with the arguments given, and the parameter names and missing indexes
    // expected from them.
    struct Case {
        const char* message;
        std::vector<std::string> args;
        std::vector<std::string> names;
        std::vector<int> missing;
    };
    // Names start after what was given: with "k" supplied out of two, the list begins at "arg2".
    // The range form "accepts 1 or 2 args" yields no parameters at all.
    const Case cases[] = {
        {"accepts 2 arg(s), received 0", {}, {"arg1", "arg2"}, {0, 1}},
        {"accepts 2 arg(s), received 1", {"k"}, {"arg2"}, {}},  // something was given: nothing is missing
        {"requires at least 1 arg(s), only received 0", {}, {"arg1"}, {0}},
        {"accepts 1 or 2 args, received 0", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        CommandView v;
        v.name = "config set";
        std::string msg = c.message;
        // The validator ignores its input and returns the fixed text, so the outcome depends on
        // the message and on the arguments passed to GetCommandInfo.
        v.validateArgs = [msg](const std::vector<std::string>&) { return NewError(msg); };
        auto info = GetCommandInfo(v, c.args);
        std::vector<std::string> names;
        for (const auto& p : info.Params) {
            names.push_back(p.Name);
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(info.MissingArgs, c.missing);
    }
    CommandView v;
    v.validateArgs = [](const std::vector<std::string>&) { return NewError("accepts 1 arg(s), received 0"); };
    auto info = GetCommandInfo(v, {});
    ASSERT_EQ(info.Params.size(), 1u);
    // Without names in the view the description falls back to a general text.
    EXPECT_EQ(info.Params[0].Description, "Required argument");
}

// Plays typed text as input that is not a terminal and collects what is shown. The text and the
// read position sit behind shared pointers, so a copy of io continues where the other stopped.
// Because io.out points at the member shown, the struct must stay where it was built.
struct Typed {
    explicit Typed(std::string text) : text_(std::make_shared<std::string>(std::move(text))) {
        io.readByte = [t = text_, pos = std::make_shared<size_t>(0)]() -> int {
            // The cast keeps bytes from 0x80 up positive; as a signed char, 0xFF would look like
            // the -1 that marks the end of input.
            return *pos < t->size() ? static_cast<unsigned char>((*t)[(*pos)++]) : -1;
        };
        io.out = &shown;
        io.terminal = false;
    }
    std::shared_ptr<std::string> text_;
    std::ostringstream shown;
    PromptIO io;
};

TEST(PromptForMissingParams, AsksInOrderAndConvertsAnswers) {
    auto view = mergeView();
    auto info = GetCommandInfo(view, {});
    // arg1, then method (choice by number), then labels (split, trimmed, empties dropped).
    Typed t("12\n2\n a, ,b ,\n");
    auto values = PromptForMissingParams(info, t.io);
    ASSERT_TRUE(values) << values.error().text();
    EXPECT_EQ(std::get<std::string>(values->at("arg1")), "12");
    // The answer "2" counts from one, so it picks the second of merge, squash and rebase.
    EXPECT_EQ(std::get<std::string>(values->at("method")), "squash");
    EXPECT_EQ(std::get<std::vector<std::string>>(values->at("labels")), (std::vector<std::string>{"a", "b"}));
    const std::string shown = t.shown.str();
    // A reverse search limited to position 0 is a starts-with test: the heading must be the very
    // first output.
    EXPECT_EQ(shown.rfind("\nMissing required parameters. Please provide them:\n\nnumber:\nnumber ", 0), 0u) << shown;
    EXPECT_NE(shown.find("\nlabels:\nlabels (comma-separated): "), std::string::npos) << shown;

    // Byte 3 is Ctrl+C and is honoured off a terminal as well. The error of the prompt is wrapped,
    // and no partial values are returned.
    Typed cancelled("\x03");
    auto failed = PromptForMissingParams(info, cancelled.io);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "prompt cancelled: ^C");
}

TEST(PromptForMissingParams, NumbersBooleansAndFailures) {
    CommandInfo info;
    // The info is built by hand to reach types and states the merge command does not have, such as
    // a choice without values.
    info.Params = {{"limit", ParamType::Number, true, "", "maximum", {}, false, 0},
                   {"draft", ParamType::Boolean, true, "", "draft?", {}, false, 0},
                   {"state", ParamType::Choice, true, "", "state", {}, false, 0}};
    // "state" is marked required but not listed as missing, so it is not asked; the missing lists
    // decide, not the Required mark.
    info.MissingFlag = {"limit", "draft"};
    Typed t("42\ny\n");
    auto values = PromptForMissingParams(info, t.io);
    ASSERT_TRUE(values);
    EXPECT_EQ(std::get<int64_t>(values->at("limit")), 42);
    EXPECT_TRUE(std::get<bool>(values->at("draft")));

    // "limit" is asked first, and its bad answer ends the whole prompting instead of asking again.
    Typed bad("4x\n");
    auto notNumber = PromptForMissingParams(info, bad.io);
    ASSERT_FALSE(notNumber);
    EXPECT_EQ(notNumber.error().text(), "invalid number: strconv.ParseInt: parsing \"4x\": invalid syntax");

    // A choice with no values cannot be asked, so it fails with an error even though an answer is
    // waiting.
    info.MissingFlag = {"state"};
    Typed any("\n");
    auto noChoices = PromptForMissingParams(info, any.io);
    ASSERT_FALSE(noChoices);
    EXPECT_EQ(noChoices.error().text(), "no enum values provided for state");

    // With nothing missing, the result is an empty map and success, and not even the heading is
    // written.
    info.MissingFlag = {};
    Typed silent("");
    auto nothing = PromptForMissingParams(info, silent.io);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());
    EXPECT_EQ(silent.shown.str(), "");
}

TEST(InjectValues, PlacesArgumentsAndSetsFlags) {
    std::map<std::string, std::string> set;
    auto view = mergeView(&set);
    // The values are given with their exact types so that each lands in the intended alternative
    // of the variant.
    ParamValues values{{"arg3", std::string("c")},
                       {"arg1", std::string("a")},
                       {"squash", true},
                       {"limit", int64_t{7}},
                       {"labels", std::vector<std::string>{"x", "y"}}};
    auto args = InjectValues(view, {"given"}, values);
    ASSERT_TRUE(args);
    // "arg1" overwrites the argument already given in slot 0, "arg3" stretches the list to three,
    // and slot 1, for which there is no value, is padded with an empty string.
    EXPECT_EQ(*args, (std::vector<std::string>{"a", "", "c"}));
    // Flags reach the setter as text: a list is joined with commas, a number is printed in decimal
    // and a boolean becomes "true".
    EXPECT_EQ(set, (std::map<std::string, std::string>{{"labels", "x,y"}, {"limit", "7"}, {"squash", "true"}}));

    struct Case {
        ParamValues values;
        std::string error;
    };
    // The three failures come from different steps: "argx" looks positional but has no number
    // after "arg", "nosuch" is not among the flags, and "bad" passes the lookup and is refused by
    // the setter.
    const Case failures[] = {
        {{{"argx", std::string("1")}}, "invalid argument index: x"},
        {{{"nosuch", std::string("1")}}, "flag nosuch not found"},
        {{{"method", std::string("bad")}}, "failed to inject flag method: rejected"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.error);
        auto r = InjectValues(view, {}, c.values);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.error);
    }
}

}  // namespace
}  // namespace zil::tuifallback
