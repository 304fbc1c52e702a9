#pragma once

// All result records of the domain model, for code that handles every kind of record
// (printers, the result formatter). Other code includes the one header it needs.

#include "models/auth_entry.hpp"
#include "models/board.hpp"
#include "models/comment.hpp"
#include "models/gist.hpp"
#include "models/issue.hpp"
#include "models/label.hpp"
#include "models/milestone.hpp"
#include "models/organization.hpp"
#include "models/pipeline.hpp"
#include "models/pull_request.hpp"
#include "models/release.hpp"
#include "models/repo_mirror.hpp"
#include "models/repository.hpp"
#include "models/ssh_key.hpp"
#include "models/user.hpp"
