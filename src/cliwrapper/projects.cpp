/*
 * Decodes the JSON that gh prints for projects, project items and fields into the plain structs of
 * the header. The listing parsers hand their text, an expected shape and a reader for one entry to
 * parseListing, which walks the document once and collects entries as it meets them. Readers
 * signal through wire::Status: Failed stops with an error, while Absent means the value had
 * another type, which the caller may accept, skip or refuse. The two Find functions then search
 * the decoded fields by name, ignoring ASCII case.
 */
#include "cliwrapper/projects.hpp"

#include <cmath>
#include <optional>
#include <type_traits>

#include "config/normalize_host.hpp"
#include "wire/document.hpp"

namespace zil::cliwrapper {
namespace {

using wire::Status;
using wire::Value;

// A text member: other types leave out empty (and are no error).
Status text(Value& v, std::string& out) {
    // Absent is turned into Ok, so a null or a number where text was expected leaves out as it was
    // and reading goes on. Just Failed is passed up.
    Status s = v.readString(out);
    return s == Status::Failed ? s : Status::Ok;
}

// A number written as an integer or with a fraction (cut towards zero).
Status number(Value& v, int64_t& out) {
    // The integer reading comes first because a double holds whole numbers exactly just up to
    // 2^53; larger ones would lose digits on the way through it.
    Status s = v.readInt(out);
    if (s != Status::Absent) {
        return s;
    }
    double d = 0;
    s = v.readDouble(d);
    // The bound stays a little under 2^63 (about 9.223e18), since casting a double outside the
    // range of int64_t is undefined. So 7.9 gives 7, while 1e19 leaves out unchanged and is still
    // no error.
    if (s == Status::Ok && std::isfinite(d) && std::fabs(d) < 9.2e18) {
        out = static_cast<int64_t>(d);
    }
    return s == Status::Failed ? s : Status::Ok;
}

// Trimming serves the test alone: " a " is returned with its spaces. When both are blank the
// result is b, which may itself hold blanks.
std::string firstNonBlank(std::string a, std::string b) {
    return config::trimSpace(a).empty() ? b : a;
}

// The members of a project object; Absent when v is not an object.
Status readProject(Value& v, GHProject& p) {
    // A member not named here is passed over with Ok, so fields that gh adds later do no harm.
    return v.fields([&](std::string_view key, Value& m) {
        if (key == "id") {
            return text(m, p.ID);
        }
        if (key == "number") {
            return number(m, p.Number);
        }
        if (key == "title") {
            return text(m, p.Title);
        }
        if (key == "url") {
            return text(m, p.URL);
        }
        return Status::Ok;
    });
}

// An item while it is read: both candidates of each value.
struct ItemParts {
    // Members may come in any order, with "content" before or after the item's own "title", so the
    // choice between candidates waits for finish.
    GHProjectItem item;
    std::string contentTitle, contentURL, contentType;
    std::string statusText, statusName;

    // Moves the strings out of this object, so call it once, after the last member was read.
    GHProjectItem finish() {
        item.Title = firstNonBlank(std::move(item.Title), std::move(contentTitle));
        item.URL = firstNonBlank(std::move(item.URL), std::move(contentURL));
        item.Type = firstNonBlank(std::move(item.Type), std::move(contentType));
        item.Status = firstNonBlank(std::move(statusText), std::move(statusName));
        return std::move(item);
    }
};

Status readItemMember(std::string_view key, Value& m, ItemParts& p) {
    if (key == "id") {
        return text(m, p.item.ID);
    }
    if (key == "title") {
        return text(m, p.item.Title);
    }
    if (key == "url") {
        return text(m, p.item.URL);
    }
    if (key == "type") {
        return text(m, p.item.Type);
    }
    if (key == "status") {
        // The text form is tried first; Absent then means it may be the object form. {"status":
        // {"name": "Done"}} fills statusName, and any other type leaves both candidates empty.
        Status s = m.readString(p.statusText);
        if (s != Status::Absent) {
            return s;
        }
        s = m.fields([&](std::string_view k, Value& f) { return k == "name" ? text(f, p.statusName) : Status::Ok; });
        return s == Status::Failed ? s : Status::Ok;
    }
    if (key == "content") {
        Status s = m.fields([&](std::string_view k, Value& c) {
            if (k == "title") {
                return text(c, p.contentTitle);
            }
            if (k == "url") {
                return text(c, p.contentURL);
            }
            if (k == "type") {
                return text(c, p.contentType);
            }
            // The number is read from the content alone, so an item whose content has none keeps
            // 0.
            if (k == "number") {
                return number(c, p.item.Number);
            }
            return Status::Ok;
        });
        return s == Status::Failed ? s : Status::Ok;
    }
    return Status::Ok;
}

Status readItem(Value& v, std::vector<GHProjectItem>& out) {
    ItemParts p;
    Status s = v.fields([&](std::string_view key, Value& m) { return readItemMember(key, m, p); });
    // The item is added only after its whole object was read; a failed or non-object entry leaves
    // out untouched.
    if (s == Status::Ok) {
        out.push_back(p.finish());
    }
    return s;
}

Status readField(Value& v, std::vector<GHProjectField>& out) {
    GHProjectField f;
    Status s = v.fields([&](std::string_view key, Value& m) {
        if (key == "id") {
            return text(m, f.ID);
        }
        if (key == "name") {
            return text(m, f.Name);
        }
        if (key == "options") {
            // An option is kept only when its element was an object. Other elements are skipped
            // without failing the field, and "options" that is not an array leaves the list empty.
            Status es = m.elements([&](size_t, Value& e) {
                GHProjectFieldOption o;
                Status os = e.fields([&](std::string_view k, Value& ov) {
                    if (k == "id") {
                        return text(ov, o.ID);
                    }
                    return k == "name" ? text(ov, o.Name) : Status::Ok;
                });
                if (os == Status::Ok) {
                    f.Options.push_back(std::move(o));
                }
                return os == Status::Failed ? os : Status::Ok;
            });
            return es == Status::Failed ? es : Status::Ok;
        }
        return Status::Ok;
    });
    if (s == Status::Ok) {
        out.push_back(std::move(f));
    }
    return s;
}

// The elements of an array through read; an element that is not an object fails the listing, or
// is skipped when skipOthers.
template <class T>
Status readElements(Value& v, std::vector<T>& out, Status (*read)(Value&, std::vector<T>&), bool skipOthers) {
    return v.elements([&](size_t, Value& e) {
        Status s = read(e, out);
        if (s == Status::Absent) {
            return skipOthers ? Status::Ok : e.fail("expected an object, found " + std::string(e.typeName()));
        }
        return s;
    });
}

// A listing of T in the given shape. key names the array inside a wrapping object; a single
// object stands for one entry when oneObject.
template <class T>
Result<std::vector<T>> parseListing(std::string& output, GHListShape shape, std::string_view key, bool oneObject,
                                    Status (*read)(Value&, std::vector<T>&)) {
    wire::Document doc;
    std::vector<T> out;
    bool shapeOK = true;
    auto status = doc.read(output, [&](Value& root) {
        if (shape == GHListShape::Array) {
            Status s = readElements(root, out, read, false);
            // Absent says that root is not an array. With a key given, the object form gets its
            // turn before the shape is refused.
            if (s != Status::Absent || key.empty()) {
                shapeOK = s != Status::Absent;
                return s;
            }
            // gh since 2.31 prints its listings inside an object: {"projects": [...], "totalCount": n}.
            bool wrapped = false;
            s = root.fields([&](std::string_view k, Value& m) {
                // Once the array was found, a second member of the same key is ignored, so its
                // entries are not added twice.
                if (k != key || wrapped) {
                    return Status::Ok;
                }
                Status es = readElements(m, out, read, false);
                wrapped = es != Status::Absent;
                return es;
            });
            shapeOK = wrapped && s != Status::Absent;
            return s;
        }
        Status s = readElements(root, out, read, true);
        if (s != Status::Absent) {
            return s;
        }
        // An object: the wrapped array, else (for items) the object itself as one entry.
        bool wrapped = false;
        // Filled alongside the search for the key, because the members are visited once and it is
        // not known until the end whether the object wraps a list or is an item itself.
        ItemParts self;
        s = root.fields([&](std::string_view k, Value& m) {
            if (k == key && !wrapped) {
                Status es = readElements(m, out, read, true);
                if (es != Status::Absent) {
                    wrapped = true;
                    return es;
                }
            }
            if constexpr (std::is_same_v<T, GHProjectItem>) {
                return readItemMember(k, m, self);
            }
            return Status::Ok;
        });
        // {"id": "a", "title": "T"} has no "items" array and becomes a list of one item. {"items":
        // []} counts as wrapped and gives an empty list.
        if (s == Status::Ok && !wrapped) {
            if constexpr (std::is_same_v<T, GHProjectItem>) {
                if (oneObject) {
                    out.push_back(self.finish());
                    return s;
                }
            }
            shapeOK = false;
        }
        shapeOK = shapeOK && s != Status::Absent;
        return s;
    });
    // A reading error is reported before the shape is judged, so broken JSON is not mistaken for
    // an unexpected shape.
    if (!status) {
        return status.error();
    }
    if (!shapeOK) {
        if (shape == GHListShape::Tolerant) {
            return MakeError<UnexpectedShapeError>();
        }
        return NewError("expected a JSON array in response");
    }
    return out;
}

}  // namespace

Result<std::vector<GHProject>> ParseGHProjects(std::string output) {
    auto read = [](Value& v, std::vector<GHProject>& out) {
        GHProject p;
        Status s = readProject(v, p);
        if (s == Status::Ok) {
            out.push_back(std::move(p));
        }
        return s;
    };
    // The plus turns the captureless lambda into the plain function pointer that parseListing
    // takes.
    return parseListing<GHProject>(output, GHListShape::Array, "projects", false, +read);
}

Result<GHProject> ParseGHProject(std::string output) {
    wire::Document doc;
    GHProject p;
    auto status = doc.read(output, [&](Value& root) { return readProject(root, p); });
    if (!status) {
        return status.error();
    }
    // Absent is no error of the document: the text was valid JSON, but not an object.
    if (*status == Status::Absent) {
        return NewError("expected a JSON object in response");
    }
    return p;
}

Result<std::vector<GHProjectItem>> ParseGHProjectItems(std::string output, GHListShape shape) {
    return parseListing<GHProjectItem>(output, shape, "items", true, &readItem);
}

Result<std::vector<GHProjectField>> ParseGHProjectFields(std::string output, GHListShape shape) {
    return parseListing<GHProjectField>(output, shape, "fields", false, &readField);
}

bool EqualFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // Folds only A to Z and ignores the locale; bytes of non-ASCII letters must match exactly.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The result points into fields, so it holds only while that vector lives and is not changed.
const GHProjectField* FindStatusField(const std::vector<GHProjectField>& fields) {
    for (const auto& f : fields) {
        if (EqualFold(f.Name, "Status")) {
            return &f;
        }
    }
    return nullptr;
}

// Points into field.Options, with the same limit on its lifetime.
const GHProjectFieldOption* FindOption(const GHProjectField& field, std::string_view name) {
    for (const auto& o : field.Options) {
        if (EqualFold(o.Name, name)) {
            return &o;
        }
    }
    return nullptr;
}

}  // namespace zil::cliwrapper
