#!/usr/bin/env python3
"""Writes the text-input seed corpora in fuzz/corpus/ from the test fixtures (the sandbox forge's
world in tools/fakeforge/fixtures, written as each forge answers) and a few hand-made inputs.
Run it from anywhere; the output is committed. The ssh_key and encrypted_store seeds are made
with ssh-keygen and are kept as they are."""

import json
import os
import shutil
import struct
import zipfile
import io

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
OUT = os.path.join(HERE, "corpus")


def fixture(name):
    with open(os.path.join(ROOT, "tools", "fakeforge", "fixtures", name + ".json")) as f:
        return json.load(f)


def write(target, name, data):
    d = os.path.join(OUT, target)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def first(xs, n=2):
    return list(xs)[:n]


# forge_json: byte 0 picks the forge, byte 1 the record (high nibble) and the reading (bit 0: a
# list; bits 1-3: the key the list is under).
FORGES = {"github": 0, "gitlab": 1, "gitea": 2, "bitbucket": 3, "forgejo": 4}
KEYS = {"": 0, "values": 1, "workflow_runs": 2, "jobs": 3}


def forge_seed(forge, pick, obj, name, key=None):
    body = json.dumps(obj, separators=(",", ":")).encode()
    write("forge_json", "%s-%02d-%s-object" % (forge, pick, name), bytes([FORGES[forge], pick << 4]) + body)
    listed = [obj, obj] if key is None else {key: [obj], "next": "https://bitbucket.localhost/2.0/x?page=2"}
    how = 1 | (KEYS[key or ""] << 1)
    body = json.dumps(listed, separators=(",", ":")).encode()
    write("forge_json", "%s-%02d-%s-list" % (forge, pick, name), bytes([FORGES[forge], (pick << 4) | how]) + body)


def github_like(world, forge):
    repo = world["repos"][0]
    user = dict(world["users"][0])
    login = lambda name: {"login": name, "id": 1}
    issue = dict(repo["issues"][0], user=login(repo["issues"][0]["user"]),
                 labels=[l for l in repo["labels"] if l["name"] in repo["issues"][0]["labels"]],
                 assignees=[login(a) for a in repo["issues"][0].get("assignees", [])],
                 milestone=repo["milestones"][0], html_url="https://x/issues/1")
    pull = dict(repo["pulls"][0], user=login("bob"), head={"ref": "fix", "repo": {"full_name": "bob/x"}},
                base={"ref": "main"}, labels=[], html_url="https://x/pull/4")
    pull.pop("diff", None)
    comment = dict(world["comments"][0], user=login("alice"))
    rel = dict(repo["releases"][0], author=login("alice"))
    for a in rel.get("assets", []):
        a.pop("content", None)
    run = {k: v for k, v in repo["runs"][0].items() if k not in ("jobs",)}
    run["actor"] = login(run["actor"])
    job = {k: v for k, v in repo["runs"][0]["jobs"][0].items() if k != "log"}
    r = {k: v for k, v in repo.items() if k not in ("issues", "pulls", "releases", "runs", "boards", "contributors",
                                                      "labels", "milestones")}
    r.update(owner=login(repo["owner"]), full_name="%s/%s" % (repo["owner"], repo["name"]),
             license={"name": repo.get("license", "")})
    gist = dict(world["gists"][0], owner=login("alice"))
    if forge == "github":
        records = [user, repo["labels"][0], repo["milestones"][0], issue, pull, pull, comment, r, run, job,
                   world["orgs"][0], world["keys"][0], gist, rel]
        for i, obj in enumerate(records):
            forge_seed("github", i, obj, "fixture")
        forge_seed("github", 8, run, "runs", key="workflow_runs")
        forge_seed("github", 9, job, "jobs", key="jobs")
    else:
        status = {"id": 1, "state": "success", "context": "ci", "target_url": "https://x/1", "created_at": run["created_at"]}
        mirror = {"remote_name": "m", "remote_address": "https://mirror.example/x.git", "interval": "8h0m0s",
                  "created": run["created_at"], "last_update": run["updated_at"], "last_error": ""}
        author = {"sha": "abc", "commit": {"author": {"name": "a", "email": "a@example.com"}}, "author": login("alice")}
        records = [user, repo["labels"][0], repo["milestones"][0], pull, issue, comment, r, run, status, rel,
                   world["orgs"][0], world["keys"][0], mirror, author]
        for i, obj in enumerate(records):
            forge_seed(forge, i, obj, "fixture")


def gitlab():
    t = "2024-02-01T09:00:00Z"
    user = {"id": 1, "username": "alice", "name": "Alice", "email": "a@example.com", "web_url": "https://gl/alice",
            "avatar_url": "https://gl/a.png", "created_at": t, "is_admin": False}
    label = {"id": 1, "name": "bug", "color": "#d73a4a", "description": "broken"}
    ms = {"id": 1, "iid": 1, "title": "v1.0", "state": "active", "description": "", "due_date": "2024-09-01"}
    issue = {"id": 6001, "iid": 1, "title": "Crash", "description": "body", "state": "opened", "author": user,
             "labels": ["bug"], "assignees": [user], "milestone": ms, "web_url": "https://gl/i/1", "created_at": t,
             "updated_at": t, "closed_at": None}
    mr = dict(issue, source_branch="fix", target_branch="main", draft=False, work_in_progress=False,
              detailed_merge_status="mergeable", merged_at=None, reviewers=[user])
    note = {"id": 1, "body": "Thanks", "author": user, "created_at": t, "system": False}
    project = {"id": 3001, "name": "looking-glass", "path": "looking-glass", "path_with_namespace": "alice/looking-glass",
               "description": "d", "visibility": "public", "default_branch": "main", "web_url": "https://gl/p",
               "http_url_to_repo": "https://gl/p.git", "ssh_url_to_repo": "git@gl:p.git", "star_count": 1,
               "forks_count": 0, "open_issues_count": 2, "topics": ["cli"], "archived": False, "created_at": t}
    pipeline = {"id": 10001, "iid": 41, "status": "success", "ref": "main", "sha": "abc", "web_url": "https://gl/pl/1",
                "source": "push", "created_at": t, "updated_at": t, "started_at": t, "finished_at": t, "duration": 280,
                "user": user}
    job = {"id": 12001, "name": "build", "stage": "test", "status": "success"}
    rel = {"tag_name": "v1.0", "name": "v1.0", "description": "First", "created_at": t, "released_at": t,
           "author": user, "commit": {"web_url": "https://gl/c"},
           "assets": {"links": [{"id": 1, "name": "bin", "url": "https://gl/bin", "direct_asset_url": "https://gl/bin"}]}}
    snippet = {"id": 1, "title": "s", "description": "d", "visibility": "public", "web_url": "https://gl/s", "author": user,
               "files": [{"path": "a.py", "raw_url": "https://gl/raw"}], "created_at": t, "updated_at": t}
    group = {"id": 1, "name": "wonderland", "path": "wonderland", "full_path": "wonderland", "description": "d",
             "web_url": "https://gl/g"}
    key = {"id": 1, "title": "laptop", "key": "ssh-ed25519 AAAA", "created_at": t}
    for i, obj in enumerate([user, user, label, ms, issue, mr, note, project, pipeline, pipeline, job, rel, snippet,
                             group, key]):
        forge_seed("gitlab", i, obj, "sample")


def bitbucket():
    t = "2024-02-01T09:00:00.000000+00:00"
    href = lambda h: {"href": h}
    user = {"type": "user", "uuid": "{u1}", "account_id": "1", "nickname": "alice", "display_name": "Alice",
            "username": "alice", "links": {"html": href("https://bb/alice"), "avatar": href("https://bb/a.png")},
            "created_on": t}
    repo = {"uuid": "{r1}", "name": "looking-glass", "full_name": "alice/looking-glass", "slug": "looking-glass",
            "description": "d", "is_private": False, "language": "c++", "mainbranch": {"name": "main"},
            "owner": {"username": "alice"}, "workspace": {"slug": "alice"}, "project": {"name": "P"},
            "links": {"html": href("https://bb/r"), "clone": [{"name": "https", "href": "https://bb/r.git"}]},
            "created_on": t, "updated_on": t, "parent": None}
    pr = {"id": 4, "title": "Fix", "description": "Fixes", "state": "OPEN", "author": user, "reviewers": [user],
          "source": {"branch": {"name": "fix"}}, "destination": {"branch": {"name": "main"}},
          "links": {"html": href("https://bb/pr/4")}, "created_on": t, "updated_on": t, "merged_on": None}
    issue = {"id": 1, "title": "Crash", "content": {"raw": "body"}, "state": "new", "reporter": user, "assignee": user,
             "links": {"html": href("https://bb/i/1")}, "created_on": t, "updated_on": t, "kind": "bug"}
    pipeline = {"uuid": "{p1}", "build_number": 41, "state": {"name": "COMPLETED", "result": {"name": "SUCCESSFUL"}},
                "target": {"ref_name": "main", "commit": {"hash": "abc"}}, "created_on": t, "completed_on": t,
                "links": {"html": href("https://bb/pl/41")}}
    step = {"uuid": "{s1}", "name": "build", "state": {"name": "COMPLETED", "result": {"name": "SUCCESSFUL"}},
            "started_on": t, "completed_on": t}
    comment = {"id": 1, "content": {"raw": "Thanks"}, "user": user, "created_on": t, "links": {"html": href("https://bb/c")}}
    snippet = {"id": 1, "title": "s", "is_private": False, "owner": user, "created_on": t, "updated_on": t,
               "files": {"a.py": {"links": {"self": href("https://bb/raw")}}}, "links": {"html": href("https://bb/s")}}
    key = {"uuid": "{k1}", "label": "laptop", "key": "ssh-ed25519 AAAA", "fingerprint": "SHA256:x", "created_on": t,
           "last_used": None}
    ws = {"uuid": "{w1}", "slug": "alice", "name": "Alice", "links": {"html": href("https://bb/w")}}
    commit = {"hash": "abc", "author": {"raw": "Alice <a@example.com>", "user": user}, "date": t}
    member = {"user": user}
    for i, obj in enumerate([user, user, member, pr, issue, repo, pipeline, step, comment, snippet, key, ws, commit]):
        forge_seed("bitbucket", i, obj, "sample", key="values")


def links():
    write("links", "github", '<https://api.github.com/repositories/1/issues?page=2>; rel="next", '
                             '<https://api.github.com/repositories/1/issues?page=5>; rel="last"')
    write("links", "gitea-two-headers", '<https://gitea.localhost/api/v1/repos/a/b/issues?limit=30&page=3>; rel="next"\n'
                                        '<https://gitea.localhost/api/v1/repos/a/b/issues?page=1>; rel="first"')
    write("links", "bitbucket-body", '{"pagelen":10,"values":[],"next":"https://api.bitbucket.org/2.0/repositories/a?page=2"}')


def auth_file():
    write("auth_file", "plain", "hosts:\n  github.com:\n    user: octo\n    token: ghp_seed\n    platform: github\n"
                                "repotoauth:\n  octo/x: github.com\nactiveaccounts:\n  github.com: octo\n")
    write("auth_file", "duplicates", "hosts:\n  gitlab.com:\n    user: a\n    token: t1\nHosts:\n  gitlab.com:\n    user: b\n")
    write("auth_file", "damaged", "hosts:\n  github.com:\n    user: \"octo\n    token: 'x\n  gitea.localhost:3000:\n"
                                  "    pin: \" sha256//abc\"\n\tbad: [\n")


def config_yaml():
    write("config_yaml", "full", "defaults:\n  output: json\n  editor: vim\n  remote: origin\n  color: auto\n"
                                 "polish:\n  cache_enabled: true\n  cache_ttl: 5m\n  max_retries: 3\n"
                                 "platforms:\n  - host: gitea.localhost:3000\n    type: gitea\n    api_url: https://gitea.localhost:3000/api/v1\n"
                                 "aliases:\n  co: pr checkout\n")
    write("config_yaml", "quoted", "defaults:\n  output: 'table'\n  browser: \"firefox\"\n# comment\n\naliases: {}\n")
    write("config_yaml", "carriage-return", "defaults:\r\n  output: json\r")


def credential_helper():
    write("credential_helper", "get", "protocol=https\nhost=github.com\nusername=octo\n\n")
    write("credential_helper", "store", "protocol=https\nhost=gitlab.localhost:8443\npath=a/b.git\nusername=u\npassword=p\n")
    write("credential_helper", "url", "url=https://u@bitbucket.localhost/x/y.git\n  password = p \n")


def remote_url():
    for i, u in enumerate(["https://github.com/alice/looking-glass.git", "git@gitlab.com:group/sub/project.git",
                           "ssh://git@gitea.localhost:2222/alice/x", "https://user:pw@[::1]:8443/a/b?x=1#f",
                           "file:///srv/git/x.git", "bitbucket.org:alice/repo"]):
        write("remote_url", "url-%d" % i, u)


def zip_logs():
    def entry(z, name, text):
        z.writestr(zipfile.ZipInfo(name, date_time=(2024, 3, 10, 15, 1, 0)), text, compress_type=z.compression)

    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        entry(z, "build/1_Set up job.txt", "2024-03-10T15:01:10Z Set up job\n")
        entry(z, "build/2_Build.txt", "2024-03-10T15:02:00Z make\n" * 20)
        entry(z, "1_build.txt", "all of it\n")
    write("zip_logs", "workflow-logs", buf.getvalue())
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        entry(z, "dir/", "")
        entry(z, "../escape.txt", "x")
    write("zip_logs", "stored-and-dotdot", buf.getvalue())


def main():
    for t in ("forge_json", "links", "auth_file", "config_yaml", "credential_helper", "remote_url", "zip_logs"):
        shutil.rmtree(os.path.join(OUT, t), ignore_errors=True)
    github_like(fixture("github"), "github")
    github_like(fixture("gitea"), "gitea")
    github_like(fixture("forgejo"), "forgejo")
    gitlab()
    bitbucket()
    links()
    auth_file()
    config_yaml()
    credential_helper()
    remote_url()
    zip_logs()


if __name__ == "__main__":
    main()
