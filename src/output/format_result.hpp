#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "models/models.hpp"

namespace zil::output {

// A result that the interactive UI shows: nothing, a text, a number, a flag, or a record or
// list of records.
using ResultValue = std::variant<std::monostate, std::string, int64_t, bool,               //
                                 models::PullRequest, std::vector<models::PullRequest>,    //
                                 models::Issue, std::vector<models::Issue>,                //
                                 models::Repository, std::vector<models::Repository>,      //
                                 models::RepoMirror, std::vector<models::RepoMirror>,      //
                                 models::Pipeline, std::vector<models::Pipeline>,          //
                                 models::Release, std::vector<models::Release>,            //
                                 models::Label, std::vector<models::Label>,                //
                                 models::Organization, std::vector<models::Organization>,  //
                                 models::SSHKey, std::vector<models::SSHKey>,              //
                                 models::Gist, std::vector<models::Gist>,                  //
                                 models::Comment, std::vector<models::Comment>,            //
                                 models::Board, std::vector<models::Board>,                //
                                 models::BoardItem, std::vector<models::BoardItem>>;

// value as text for the interactive UI: a text unchanged; lists of records and single pull
// requests, issues, repositories, push mirrors, pipelines and releases as the table printer
// (without colour) shows them; boards and board items as short listings; anything else in
// its default text form ("{1 bug ff0000 ...}" for a record, "" for nothing).
std::string FormatResult(const ResultValue& value);

}  // namespace zil::output
