/*
 * Reduces the many virtual record calls of the printer interface to two templates, one for a
 * single record and one for a list, so that a format is written once for all record kinds. A call
 * arrives through the virtual method, self() turns the base into the derived printer, and the
 * argument's type selects the template instance. Status calls are left to the derived class, and
 * list sinks keep their defaults unless it overrides them. Separately, ListRootName maps a record
 * type to its plural name at compile time.
 */
#pragma once

// The shared shape of the printers that serialise records (JSON, YAML, XML, CSV): every
// record operation forwards to the derived printer's
//     template <class R> void printRecord(const R&);
//     template <class R> void printList(const std::vector<R>&);
// which its own source file defines and instantiates with
//     template class RecordPrinter<Derived>;
// (its header declares the instantiation `extern`).

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "output/output_buffer.hpp"
#include "output/printer.hpp"

namespace zil::output {

// Derived must inherit from RecordPrinter<Derived> with its own type as the argument. If its
// printRecord and printList are private, it must also name this class a friend. PrintError,
// PrintSuccess and PrintWarning remain pure virtual here.
template <class Derived>
class RecordPrinter : public Printer {
public:
    // Comments have only a list form; the other record kinds have both.
    void PrintComments(const std::vector<models::Comment>& comments) override;
    void PrintGist(const models::Gist& gist) override;
    void PrintGistList(const std::vector<models::Gist>& gists) override;
    void PrintIssue(const models::Issue& issue) override;
    void PrintIssueList(const std::vector<models::Issue>& issues) override;
    void PrintLabel(const models::Label& label) override;
    void PrintLabelList(const std::vector<models::Label>& labels) override;
    void PrintOrg(const models::Organization& org) override;
    void PrintOrgList(const std::vector<models::Organization>& orgs) override;
    void PrintPR(const models::PullRequest& pr) override;
    void PrintPRList(const std::vector<models::PullRequest>& prs) override;
    void PrintPipeline(const models::Pipeline& pipeline) override;
    void PrintPipelineList(const std::vector<models::Pipeline>& pipelines) override;
    void PrintRelease(const models::Release& release) override;
    void PrintReleaseList(const std::vector<models::Release>& releases) override;
    void PrintRepo(const models::Repository& repo) override;
    void PrintRepoList(const std::vector<models::Repository>& repos) override;
    void PrintRepoMirror(const models::RepoMirror& mirror) override;
    void PrintRepoMirrorList(const std::vector<models::RepoMirror>& mirrors) override;
    void PrintSSHKey(const models::SSHKey& key) override;
    void PrintSSHKeyList(const std::vector<models::SSHKey>& keys) override;

private:
    // The cast is unchecked and holds only because the object really is a Derived. Member
    // templates cannot be virtual, so this static route is what lets the virtual methods reach
    // printRecord and printList.
    Derived& self() { return static_cast<Derived&>(*this); }
};

// The root element and the record name of each record kind in list output.
template <class R>
constexpr std::string_view ListRootName();
// The primary template has no body, so using a record type without a specialisation, such as
// Board, fails to build instead of giving an empty name. Being constexpr, the specialisations are
// implicitly inline and may sit in a header that several sources include.
template <>
constexpr std::string_view ListRootName<models::PullRequest>() {
    // One word, whereas repo_mirrors and ssh_keys take an underscore: the names follow no single
    // rule, so they cannot be derived from the type names.
    return "pullrequests";
}
template <>
constexpr std::string_view ListRootName<models::Issue>() {
    return "issues";
}
template <>
constexpr std::string_view ListRootName<models::Repository>() {
    return "repositories";
}
template <>
constexpr std::string_view ListRootName<models::RepoMirror>() {
    return "repo_mirrors";
}
template <>
constexpr std::string_view ListRootName<models::Pipeline>() {
    return "pipelines";
}
template <>
constexpr std::string_view ListRootName<models::Release>() {
    return "releases";
}
template <>
constexpr std::string_view ListRootName<models::Label>() {
    return "labels";
}
template <>
constexpr std::string_view ListRootName<models::Organization>() {
    return "organizations";
}
template <>
constexpr std::string_view ListRootName<models::SSHKey>() {
    return "ssh_keys";
}
template <>
constexpr std::string_view ListRootName<models::Gist>() {
    return "gists";
}
template <>
constexpr std::string_view ListRootName<models::Comment>() {
    return "comments";
}

// The explicit instantiation compiles all the bodies below, whether called or not. The derived
// printer's templates must therefore be defined in that same source file and accept every record
// kind used here.
template <class D>
void RecordPrinter<D>::PrintComments(const std::vector<models::Comment>& comments) {
    self().printList(comments);
}
template <class D>
void RecordPrinter<D>::PrintGist(const models::Gist& gist) {
    self().printRecord(gist);
}
template <class D>
void RecordPrinter<D>::PrintGistList(const std::vector<models::Gist>& gists) {
    // An empty list is forwarded like any other, and the derived printer decides what it looks
    // like: JSON writes "[]", CSV nothing.
    self().printList(gists);
}
template <class D>
void RecordPrinter<D>::PrintIssue(const models::Issue& issue) {
    self().printRecord(issue);
}
// The default IssueListSink also ends here, with all collected records at once; a printer with its
// own sink must produce the same text as this call.
template <class D>
void RecordPrinter<D>::PrintIssueList(const std::vector<models::Issue>& issues) {
    self().printList(issues);
}
template <class D>
void RecordPrinter<D>::PrintLabel(const models::Label& label) {
    self().printRecord(label);
}
template <class D>
void RecordPrinter<D>::PrintLabelList(const std::vector<models::Label>& labels) {
    self().printList(labels);
}
template <class D>
void RecordPrinter<D>::PrintOrg(const models::Organization& org) {
    self().printRecord(org);
}
template <class D>
void RecordPrinter<D>::PrintOrgList(const std::vector<models::Organization>& orgs) {
    self().printList(orgs);
}
template <class D>
void RecordPrinter<D>::PrintPR(const models::PullRequest& pr) {
    self().printRecord(pr);
}
template <class D>
void RecordPrinter<D>::PrintPRList(const std::vector<models::PullRequest>& prs) {
    self().printList(prs);
}
template <class D>
void RecordPrinter<D>::PrintPipeline(const models::Pipeline& pipeline) {
    self().printRecord(pipeline);
}
template <class D>
void RecordPrinter<D>::PrintPipelineList(const std::vector<models::Pipeline>& pipelines) {
    self().printList(pipelines);
}
template <class D>
void RecordPrinter<D>::PrintRelease(const models::Release& release) {
    self().printRecord(release);
}
template <class D>
void RecordPrinter<D>::PrintReleaseList(const std::vector<models::Release>& releases) {
    self().printList(releases);
}
template <class D>
void RecordPrinter<D>::PrintRepo(const models::Repository& repo) {
    self().printRecord(repo);
}
template <class D>
void RecordPrinter<D>::PrintRepoList(const std::vector<models::Repository>& repos) {
    self().printList(repos);
}
template <class D>
void RecordPrinter<D>::PrintRepoMirror(const models::RepoMirror& mirror) {
    self().printRecord(mirror);
}
template <class D>
void RecordPrinter<D>::PrintRepoMirrorList(const std::vector<models::RepoMirror>& mirrors) {
    self().printList(mirrors);
}
template <class D>
void RecordPrinter<D>::PrintSSHKey(const models::SSHKey& key) {
    self().printRecord(key);
}
// A new pure virtual record operation in Printer needs a declaration and a body here as well;
// without them the derived printers stay abstract and NewPrinter cannot create them.
template <class D>
void RecordPrinter<D>::PrintSSHKeyList(const std::vector<models::SSHKey>& keys) {
    self().printList(keys);
}

}  // namespace zil::output
