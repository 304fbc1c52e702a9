/*
 * Checks the tables and field descriptions of the data models: platform names, domain errors, and
 * the per-format names and kinds that ForEachField hands out for a record. Field order matters
 * throughout, since names and kinds are compared as whole lists and some fields are picked by
 * index. Part of the checking is done by static_assert, so a record whose declared fields don't
 * match its members stops the build instead of failing a test. The last test covers the copying of
 * records that contain themselves.
 */
#include "models/models.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/domain_errors.hpp"
#include "models/fields.hpp"
#include "models/options.hpp"
#include "models/platform.hpp"
#include "util/format.hpp"

namespace zil::models {
namespace {

TEST(Platform, DisplayNameAndTerminology) {
    struct Case {
        std::string platform;
        std::string_view display, terminology;
    };
    const Case cases[] = {
        {PlatformGitHub, "GitHub", "Pull Request"},
        {PlatformGitLab, "GitLab", "Merge Request"},
        {PlatformGitea, "Gitea", "Pull Request"},
        {PlatformForgejo, "Forgejo", "Pull Request"},
        {PlatformBitbucket, "Bitbucket", "Pull Request"},
        {"GitLab", "Unknown", "Pull Request"},  // exact, case-sensitive comparison
        {"", "Unknown", "Pull Request"},
        {"sourcehut", "Unknown", "Pull Request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform);
        EXPECT_EQ(DisplayName(c.platform), c.display);
        EXPECT_EQ(PRTerminology(c.platform), c.terminology);
    }
}

TEST(DomainErrors, Renderings) {
    struct Case {
        Error err;
        std::string_view text;
    };
    // The platform is given by its identifier and shown by its display name, so an unknown one
    // such as "mystery" reads "Unknown". The other errors print their arguments unchanged.
    const Case cases[] = {
        {NotSupported(PlatformBitbucket, "gists"), "Bitbucket does not support gists"},
        {NotSupported("mystery", "boards"), "Unknown does not support boards"},
        {AuthError("gitlab.com", "401 Unauthorized"), "auth error for gitlab.com: 401 Unauthorized"},
        {NotFound("pull request", "42"), "pull request not found: 42"},
        {RateLimited("api.github.com", "2024-03-05T14:07:09Z"),
         "rate limited on api.github.com, resets at 2024-03-05T14:07:09Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.err.text(), c.text);
    }
}

TEST(DomainErrors, FoundByKindThroughWrapping) {
    Error err = Wrapf("failed to get pull request: %w", NotFound("pull request", "7"));
    // The wrapped error is looked up by type, not by text. As returns a pointer to the original
    // error inside the chain, so its fields can still be read after wrapping, while a type that
    // isn't in the chain gives no match.
    const auto* nf = As<ErrNotFound>(err);
    ASSERT_NE(nf, nullptr);
    EXPECT_EQ(nf->Resource, "pull request");
    EXPECT_EQ(nf->ID, "7");
    EXPECT_FALSE(Is<ErrAuth>(err));
    EXPECT_EQ(err.text(), "failed to get pull request: pull request not found: 7");
}

// The names every format derives from one declaration.
template <class R>
std::vector<std::string> names(int format) {
    std::vector<std::string> out;
    // Fields of different types have different descriptor types, so the callback has to be
    // generic.
    ForEachField<R>([&](const auto& f) {
        out.emplace_back(format == 0 ? f.JSONKey() : format == 1 ? f.YAMLKey() : f.XMLName());
    });
    return out;
}

TEST(Fields, NamesPerFormat) {
    using V = std::vector<std::string>;
    // JSON-only names leave YAML (lower-cased field names) and XML (field names) alone.
    EXPECT_EQ(names<User>(0), (V{"id", "login", "name", "email", "avatar_url", "url", "is_admin"}));
    // Without a YAML name of its own, a field is lower-cased without word breaks: AvatarURL
    // becomes "avatarurl", not the "avatar_url" of JSON.
    EXPECT_EQ(names<User>(1), (V{"id", "login", "name", "email", "avatarurl", "url", "isadmin"}));
    EXPECT_EQ(names<User>(2), (V{"ID", "Login", "Name", "Email", "AvatarURL", "URL", "IsAdmin"}));
    EXPECT_EQ(names<LabelCreateOptions>(0), (V{"name", "color", "description"}));
    EXPECT_EQ(names<LabelCreateOptions>(2), (V{"Name", "Color", "Description"}));
    // Board names hold for every format.
    const V boardList{"id", "name", "position", "label_id", "label_name", "list_type", "issue_count"};
    for (int format = 0; format < 3; ++format) {
        EXPECT_EQ(names<BoardList>(format), boardList);
    }
    EXPECT_EQ(names<Board>(1), (V{"id", "number", "name", "url", "lists", "platform"}));
    EXPECT_EQ(names<BoardItem>(2),
              (V{"id", "title", "url", "status", "number", "owner", "repo", "content_type", "platform"}));
    // Records without names use the field name.
    EXPECT_EQ(names<Job>(0),
              (V{"ID", "Name", "Status", "Stage", "URL", "Duration", "StartedAt", "FinishedAt", "RunnerName"}));
    // Index 7 is the eighth declared field; inserting a field before it would shift this check.
    EXPECT_EQ(names<Repository>(1).at(7), "sshurl");
    EXPECT_EQ(RecordName<PullRequest>(), "PullRequest");
    EXPECT_EQ(RecordName<SSHKey>(), "SSHKey");
}

TEST(Fields, KindsAndOmitFlags) {
    std::vector<ValueKind> kinds;
    std::vector<std::string> omitted;
    // The kind is a static constant of the descriptor's type, so it is read from the decayed type
    // and not from the object.
    ForEachField<PullRequest>([&](const auto& f) { kinds.push_back(std::decay_t<decltype(f)>::kKind); });
    ForEachField<Board>([&](const auto& f) {
        if (f.omitEmpty) {
            omitted.emplace_back(f.name);
        }
    });
    using K = ValueKind;
    // One entry for each field of PullRequest in declared order. A new or moved field has to be
    // added here at the same position.
    EXPECT_EQ(kinds, (std::vector<K>{K::Integer,    K::Integer,        K::Text,         K::Text,       K::Text,
                                     K::Text,       K::Text,           K::Record,       K::RecordList, K::RecordList,
                                     K::RecordList, K::NullableRecord, K::Flag,         K::Text,       K::Integer,
                                     K::Integer,    K::Integer,        K::Integer,      K::Text,       K::Time,
                                     K::Time,       K::OptionalTime,   K::OptionalTime, K::Text}));
    // f.name is the C++ member name, hence "URL" and not the "url" that the formats write.
    EXPECT_EQ(omitted, (std::vector<std::string>{"Number", "URL", "Lists", "Platform"}));

    // Self-reference, maps, optional flags and durations.
    static_assert(std::get<19>(Fields<Repository>::kFields).kKind == K::NullableRecord);
    // A repository's parent is again a repository, so code that walks records has to cope with an
    // element type equal to the record it is in.
    static_assert(
        std::is_same_v<std::decay_t<decltype(std::get<19>(Fields<Repository>::kFields))>::Element, Repository>);
    static_assert(std::get<2>(Fields<GistCreateOptions>::kFields).kKind == K::TextMap);
    static_assert(std::get<6>(Fields<RepoListOptions>::kFields).kKind == K::OptionalFlag);
    static_assert(std::get<5>(Fields<Job>::kFields).kKind == K::Duration);
    static_assert(std::get<17>(Fields<Repository>::kFields).kKind == K::TextList);
}

// Every record declares each of its members (ForEachField asserts the same when a printer
// walks a record; the option records are checked here since nothing prints them), but for the
// record consumer of the list options.
template <class... R>
constexpr bool declaresEveryMember() {
    // Declared fields plus those knowingly left out must add up to the number of members of the
    // aggregate. The fold joins the records with &&, so one mismatch makes the whole result false.
    return ((kFieldCount<R> + kUndeclaredMembers<R> == detail::aggregateArity<R>()) && ...);
}
// Evaluated at compile time: a member added to one of these records without a matching field
// declaration no longer builds. A new record is only covered once it is listed.
static_assert(declaresEveryMember<User, Label, Milestone, Comment, PullRequest, Issue, Repository, ReleaseAsset,
                                  Release, Job, Pipeline, GistFile, Gist, Organization, SSHKey, RepoMirror, AuthEntry,
                                  Board, BoardList, BoardItem>());
static_assert(declaresEveryMember<PRListOptions, PRCreateOptions, PRMergeOptions, IssueListOptions, IssueCreateOptions,
                                  RepoListOptions, RepoCreateOptions, PipelineListOptions, ReleaseListOptions,
                                  ReleaseCreateOptions, LabelCreateOptions, GistListOptions, GistCreateOptions,
                                  OrgListOptions, SSHKeyAddOptions, RepoMirrorListOptions, RepoMirrorCreateOptions,
                                  BoardListOptions, BoardItemListOptions, BoardMoveOptions>());

TEST(Nullable, CopiesDeeply) {
    Repository fork{.FullName = "me/tool"};
    fork.Parent = Repository{.FullName = "upstream/tool"};
    // Three levels are needed to tell a deep copy from one that duplicates just the first parent
    // and shares the next.
    fork.Parent->Parent = Repository{.FullName = "origin/tool"};

    Repository copy = fork;
    EXPECT_EQ(copy, fork);
    // The change is made two levels down in the copy. Were that level shared, the original would
    // change too and the next two checks would fail.
    copy.Parent->Parent->FullName = "changed/tool";
    EXPECT_EQ(fork.Parent->Parent->FullName, "origin/tool");
    EXPECT_NE(copy, fork);

    // Assigning nullopt empties the copy's parent alone; the original keeps its own.
    copy.Parent = std::nullopt;
    EXPECT_FALSE(copy.Parent);
    EXPECT_TRUE(fork.Parent.has_value());
    Repository moved = std::move(fork);
    // The parent travels with the move. The source isn't looked at afterwards, as nothing here
    // fixes what is left in it.
    EXPECT_EQ(moved.Parent->FullName, "upstream/tool");
}

}  // namespace
}  // namespace zil::models
