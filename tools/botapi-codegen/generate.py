#!/usr/bin/env python3
"""Writes the C++ of the Bot API's types and methods from telegram/botapi/botapi.json.

    generate.py           write the files that changed
    generate.py --check   write nothing; exit 1 and name the files that would change

The output is committed; a test runs --check so that it never drifts from the schema.
"""

import json
import os
import sys
import textwrap

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCHEMA = os.path.join(ROOT, "telegram", "botapi", "botapi.json")
INCLUDE = os.path.join(ROOT, "telegram", "include", "telegram", "botapi")
SOURCE = os.path.join(ROOT, "telegram", "src", "botapi")

# Units the definitions are spread over, so that they compile in parallel. Fixed, so that a later Bot
# API changes no build file.
TYPE_UNITS = 2
METHOD_UNITS = 1

SCALARS = {"Integer": "int64_t", "Float": "double", "Boolean": "bool", "String": "std::string",
           "InputFile": "InputFile"}
ARRAY = "Array of "


class Schema:
    def __init__(self, doc):
        self.doc = doc
        # InputFile is the support's own: an upload is no JSON value.
        self.types = {n: t for n, t in doc["types"].items() if n != "InputFile"}
        self.methods = doc["methods"]
        self.unions = {n for n, t in self.types.items() if t.get("subtypes")}
        self.version = "%s, %s" % (doc["version"], doc["release_date"])
        self.boxed = set()  # (type, field) pairs held in a Box
        self.incomplete = set()  # (type, field) pairs of arrays of a type not defined yet
        self.order = []  # type names, each after every type it holds by value
        self._place()

    # ---- the type graph: which type holds which, and in what order they can be defined

    def named(self, types):
        """The schema types a list of field types names, through arrays."""
        out = []
        for t in types:
            while t.startswith(ARRAY):
                t = t[len(ARRAY):]
            if t in self.types:
                out.append(t)
        return out

    def holds(self, name):
        t = self.types[name]
        if name in self.unions:
            return self.named(t["subtypes"])
        return [n for f in t.get("fields", []) for n in self.named(f["types"])]

    def _components(self):
        """Tarjan's strongly connected components of the graph of what holds what."""
        index, low, stack, on, comp, counter = {}, {}, [], set(), {}, [0]

        def visit(v):
            index[v] = low[v] = counter[0]
            counter[0] += 1
            stack.append(v)
            on.add(v)
            for w in self.holds(v):
                if w not in index:
                    visit(w)
                    low[v] = min(low[v], low[w])
                elif w in on:
                    low[v] = min(low[v], index[w])
            if low[v] == index[v]:
                while True:
                    w = stack.pop()
                    on.discard(w)
                    comp[w] = v
                    if w == v:
                        break

        sys.setrecursionlimit(10000)
        for v in sorted(self.types):
            if v not in index:
                visit(v)
        return comp

    def _place(self):
        comp = self._components()
        # A field that holds a type of its own cycle directly goes in a Box; in an array it needs none (a
        # vector may name a type not yet defined), but then it has no initialiser, which would need the
        # type complete. Every type a type holds is defined before it where no cycle forbids it, so that
        # a whole cycle is complete before the first initialiser outside it. A union holds its members
        # by value.
        needs = {}
        for name in self.types:
            t = self.types[name]
            deps = set()
            if name in self.unions:
                deps.update(self.named([m for m in t["subtypes"] if not m.startswith(ARRAY)]))
            else:
                for f in t.get("fields", []):
                    for x in f["types"]:
                        for d in self.named([x]):
                            if comp[d] != comp[name]:
                                deps.add(d)
                                if not f["required"] and not x.startswith(ARRAY):
                                    self.boxed.add((name, f["name"]))  # see member()
                            elif x.startswith(ARRAY):
                                deps.add(d)  # defined before where the cycle allows
                                self.incomplete.add((name, f["name"]))
                            else:
                                self.boxed.add((name, f["name"]))
            needs[name] = deps
        placed, done = [], set()

        def place(v):
            if v in done:
                return
            done.add(v)
            for d in sorted(needs[v]):
                place(d)
            placed.append(v)

        for v in sorted(self.types):
            place(v)
        self.order = placed
        # The types some field holds in a Box.
        self.held = {t for (o, f) in self.boxed for t in self.field_types(o, f) if t in self.types}

    def field_types(self, owner, name):
        return [f for f in self.types[owner]["fields"] if f["name"] == name][0]["types"]

    # ---- C++ spellings

    def cpp_type(self, types, owner=None, field=None):
        """The C++ type of a field given by its list of schema types."""
        if "InputFile" in types:
            return "InputFile"  # a file_id or URL is one of its forms
        if types == ["Integer", "String"]:
            return "IntOrString"
        if len(types) > 1:
            members = [self.cpp_type([t]) for t in types]
            # One of several records (a reply markup) may also come as JSON its caller already has.
            if all(t in self.types for t in types):
                members.append("Unknown")
            return "std::variant<%s>" % ", ".join(members)
        t = types[0]
        if t.startswith(ARRAY):
            return "std::vector<%s>" % self.cpp_type([t[len(ARRAY):]])
        if t in SCALARS:
            return SCALARS[t]
        if (owner, field) in self.boxed:
            return "Box<%s>" % t
        return t

    def member(self, f, owner):
        """An optional member is initialised (empty); a required one is not, so that a designated
        initialiser that leaves it out is warned of (-Wmissing-field-initializers, in -Wextra) instead of
        sent and refused: `SendMessage{.text = "hi"}` has no chat. A constant (a member's `type`) is
        set. `{}` costs the header no more than `= {}` or `= std::nullopt` (measured); what did was an
        optional and a unique_ptr per boxed type.

        A type's optional field of an object type is a Box, itself optional: a Message has over a hundred
        such fields and an Update one message of each kind, and held in place they would make a Message
        31 KB and an Update 260 KB, most of the time a read takes spent making and unmaking them. A
        required field in a Box (of its own type's cycle) holds a value from the start."""
        cpp = self.cpp_type(f["types"], owner, f["name"])
        if "const" in f:
            return "%s %s = %s;" % (cpp, f["name"], json.dumps(f["const"]))
        if cpp.startswith("Box<"):
            return "%s %s{%s};" % (cpp, f["name"], "std::in_place" if f["required"] else "")
        if not f["required"]:
            init = "" if (owner, f["name"]) in self.incomplete else "{}"
            return "std::optional<%s> %s%s;" % (cpp, f["name"], init)
        return "%s %s;" % (cpp, f["name"])


DOCS = "https://core.telegram.org/bots/api#"


def comment(sentences):
    """A Doxygen comment of short sentences, wrapped; the Bot API's own text stays in its documentation."""
    out = []
    for text in sentences:
        out.extend(textwrap.wrap(text, 106, initial_indent="/// ", subsequent_indent="///   ",
                                 break_on_hyphens=False))
    return "".join(line + "\n" for line in out)


def required_sentence(fields):
    names = [f["name"] for f in fields if f["required"] and "const" not in f]
    return ["Required: %s." % ", ".join(names)] if names else []


def type_comment(s, name):
    """Where a type is documented, what it requires, and what a union holds or a member belongs to."""
    t = s.types[name]
    out = [DOCS + name.lower()]
    if name in s.unions:
        tags = {f["name"] for m in t["subtypes"] if m in s.types
                for f in s.types[m].get("fields", []) if "const" in f}
        by = ['"%s"' % x for x in sorted(tags)]
        if any(m not in s.types for m in t["subtypes"]):
            by.insert(0, "the JSON value's kind")
        told = ", told apart by %s" % " and ".join(by) if by else ""
        out.append("One of: %s%s; Unknown keeps a later Bot API's member."
                   % (", ".join(s.cpp_type([m]) for m in t["subtypes"]), told))
        return comment(out)
    out += required_sentence(t.get("fields", []))
    owners = [u for u in t.get("subtype_of", []) if u in s.unions]
    if owners:
        const = [f for f in t.get("fields", []) if "const" in f]
        tag = ' (%s "%s")' % (const[0]["name"], const[0]["const"]) if const else ""
        out.append("A member of %s%s." % (", ".join(owners), tag))
    return comment(out)


def method_comment(name, m):
    return comment([DOCS + name.lower()] + required_sentence(m["fields"]))


def method_struct(name):
    return name[0].upper() + name[1:]


def header_line(s, what):
    return "// Generated by tools/botapi-codegen/generate.py from telegram/botapi/botapi.json (%s): %s.\n" \
           "// Do not edit: change the schema or the generator and run it again.\n" % (s.version, what)


# ---- types.h

def io_declaration(cpp_name, reads, boxed=False):
    """A type's reader and writer (and copy and destruction, held in a Box), and the functions by which
    the JSON library and a caller find them."""
    out = ["template <>\nstruct Io<%s> {\n" % cpp_name]
    if reads:
        out.append("  static void read(const json& j, %s& v);\n" % cpp_name)
    out.append("  static void write(Writer& w, const %s& v);\n" % cpp_name)
    if boxed:
        out.append("  static %s* copy(const %s& v);\n  static void destroy(%s* v);\n" % ((cpp_name,) * 3))
    out.append("};\n")
    if reads:
        out.append("inline void from_json(const json& j, %s& v) { Io<%s>::read(j, v); }\n" % (cpp_name, cpp_name))
    out.append("inline void write(Writer& w, const %s& v) { Io<%s>::write(w, v); }\n" % (cpp_name, cpp_name))
    return "".join(out)


def types_header(s):
    out = [header_line(s, "every type of the Bot API"),
           "// Each struct's comment links its entry in the Bot API's documentation, which says what it is for.\n",
           "#pragma once\n\n#include \"support.h\"\n\n",
           "namespace TelegramAPI::botapi {\n\n"]
    for name in sorted(s.types):
        out.append("struct %s;\n" % name)
    out.append("\n")
    for name in s.order:
        t = s.types[name]
        out.append(type_comment(s, name))
        if name in s.unions:
            members = [s.cpp_type([m]) for m in t["subtypes"]] + ["Unknown"]
            out.append("struct %s : std::variant<%s> {\n  static constexpr std::string_view kName = \"%s\";\n"
                       "  using variant::variant;\n};\n\n" % (name, ", ".join(members), name))
            continue
        fields = t.get("fields", [])
        out.append("struct %s {\n  static constexpr std::string_view kName = \"%s\";\n" % (name, name))
        for f in fields:
            out.append("  %s\n" % s.member(f, name))
        out.append("};\n\n")
    for name in sorted(s.types):
        out.append(io_declaration(name, True, name in s.held))
        out.append("void to_json(json& j, const %s& v);\n\n" % name)
    out.append("\n// Every type, in the order of their names.\nusing Types = TypeList<%s>;\n"
               % ", ".join(sorted(s.types)))
    kinds = [f["name"] for f in s.types["Update"]["fields"] if f["name"] != "update_id"]
    out.append("\n// What an update can carry: each kind is one optional member of Update.\n")
    out.append("inline constexpr std::string_view kUpdateKinds[] = {\n%s};\n\n"
               % "".join("    \"%s\",\n" % k for k in kinds))
    out.append("}  // namespace TelegramAPI::botapi\n")
    return "".join(out)


def hash_of(name):
    """FNV-1a of the name's bytes, as detail::hashOf computes it."""
    h = 2166136261
    for c in name.encode():
        h = ((h ^ c) * 16777619) & 0xFFFFFFFF
    return h


def name_slots(fields):
    """The record's hash table of its names: at least twice as many slots as fields, a power of two,
    each name in its hash's slot or the next free one after it (the index + 1; 0 is free)."""
    size = 1
    while size < 2 * len(fields):
        size *= 2
    slots = [0] * size
    for i, f in enumerate(fields):
        at = hash_of(f["name"]) & (size - 1)
        while slots[at]:
            at = (at + 1) & (size - 1)
        slots[at] = i + 1
    return slots


def record_table(owner, cpp_name, fields, kind, indexed):
    """A record's constant table: each field's name, place, C++ type and whether it is required; for a
    reader also the hash table of the names. A field's C++ type picks its reader and writer, made once per
    type."""
    out = []
    if fields:
        out.append("constexpr detail::Field k%sFields[] = {\n" % cpp_name)
        for f in fields:
            out.append("    {\"%s\", offsetof(%s, %s), &detail::%s<decltype(%s::%s)>, %s},\n"
                       % (f["name"], cpp_name, f["name"], kind, cpp_name, f["name"],
                          "true" if f["required"] else "false"))
        out.append("};\n")
        if indexed:
            slots = name_slots(fields)
            out.append("constexpr uint16_t k%sSlots[] = {%s};\n" % (cpp_name, ", ".join(map(str, slots))))
    required = sum(1 for f in fields if f["required"])
    indexed = indexed and fields
    out.append("constexpr detail::Record k%s{\"%s\", %s, %d, %s, %d, %d};\n\n"
               % (cpp_name, owner, "k%sFields" % cpp_name if fields else "nullptr", len(fields),
                  "k%sSlots" % cpp_name if indexed else "nullptr", len(name_slots(fields)) - 1 if indexed else 0,
                  required))
    return "".join(out)


def union_reader(s, name):
    """A union's member: by the value of its telling field, then by the fields it requires."""
    members = s.types[name]["subtypes"]
    out = ["void Io<%s>::read(const json& j, %s& v) {\n" % (name, name)]
    tagged = {}  # value -> members, in schema order
    shaped = []
    field = None
    for m in members:
        if m == "String":
            out.append("  if (j.is_string()) return botapi::read(j, v.emplace<std::string>());\n")
            continue
        if m.startswith(ARRAY):
            cpp = s.cpp_type([m])
            out.append("  if (j.is_array()) return botapi::read(j, v.emplace<%s>());\n" % cpp)
            continue
        const = [f for f in s.types[m].get("fields", []) if "const" in f]
        if const:
            field = const[0]["name"]
            tagged.setdefault(const[0]["const"], []).append(m)
        else:
            shaped.append(m)
    if name == "MaybeInaccessibleMessage":
        # The schema's own rule: a message the bot can no longer see comes with date 0.
        out.append("  if (j.is_object() && j.value(\"date\", json()) == 0) return botapi::read(j, v.emplace<InaccessibleMessage>());\n"
                   "  if (j.is_object()) return botapi::read(j, v.emplace<Message>());\n")
        shaped = []
    if tagged:
        out.append("  const std::string_view tag = detail::tag(j, \"%s\");\n" % field)
        for value, ms in tagged.items():
            if len(ms) == 1:
                out.append("  if (tag == \"%s\") return botapi::read(j, v.emplace<%s>());\n" % (value, ms[0]))
                continue
            # Members that share the value (cached and uncached results) differ by what they require.
            for m in by_requirements(s, ms, field):
                out.append("  if (tag == \"%s\" && detail::hasAll(j, {%s})) return botapi::read(j, v.emplace<%s>());\n"
                           % (value, distinct_required(s, m, ms, field), m))
    for m in by_requirements(s, shaped, None):
        req = ", ".join('"%s"' % f["name"] for f in s.types[m]["fields"] if f["required"])
        out.append("  if (j.is_object() && detail::hasAll(j, {%s})) return botapi::read(j, v.emplace<%s>());\n" % (req, m))
    out.append("  detail::keepUnknown(j, \"%s\", v.emplace<Unknown>());  // a member of a later Bot API\n}\n\n" % name)
    return "".join(out)


def required_names(s, m, skip):
    return [f["name"] for f in s.types[m]["fields"] if f["required"] and f["name"] != skip]


def by_requirements(s, ms, skip):
    """The most demanding first: a venue has all that a location has, and more."""
    return sorted(ms, key=lambda m: -len(required_names(s, m, skip)))


def distinct_required(s, m, ms, skip):
    common = set.intersection(*(set(required_names(s, x, skip)) for x in ms))
    return ", ".join('"%s"' % n for n in required_names(s, m, skip) if n not in common)


def union_functions(s, name):
    return (union_reader(s, name) +
            "void Io<%s>::write(Writer& w, const %s& v) { detail::put(w, static_cast<const %s::variant&>(v)); }\n"
            "void to_json(json& j, const %s& v) { j = tree(v); }\n\n" % (name, name, name, name))


OFFSETOF = ("// The tables locate a field by offsetof: conditionally supported for a type that is not standard-layout,\n"
            "// and supported by g++ and clang for every type without virtual bases, as these are.\n"
            "#pragma GCC diagnostic ignored \"-Winvalid-offsetof\"\n\n")


def types_unit(s, names, i):
    out = [header_line(s, "types, part %d of %d" % (i + 1, TYPE_UNITS)),
           "#include <cstddef>\n#include <cstdint>\n\n#include \"record.h\"\n#include \"telegram/botapi/types.h\"\n\n",
           OFFSETOF, "namespace TelegramAPI::botapi {\n\nnamespace {\n\n"]
    tables = [record_table(n, n, s.types[n].get("fields", []), "kReadWritten", True)
              for n in names if n not in s.unions]
    out.extend(tables)
    out.append("}  // namespace\n\n")
    for name in names:
        if name in s.held:
            out.append("%s* Io<%s>::copy(const %s& v) { return new %s(v); }\n"
                       "void Io<%s>::destroy(%s* v) { delete v; }\n" % ((name,) * 6))
        if name in s.unions:
            out.append(union_functions(s, name))
        else:
            out.append("void Io<%s>::read(const json& j, %s& v) { detail::readRecord(j, &v, k%s); }\n"
                       "void Io<%s>::write(Writer& w, const %s& v) { detail::writeRecord(w, &v, k%s); }\n"
                       "void to_json(json& j, const %s& v) { detail::toJson(j, &v, k%s); }\n\n"
                       % (name, name, name, name, name, name, name, name))
    out.append("}  // namespace TelegramAPI::botapi\n")
    return "".join(out)


# ---- methods.h

def result_type(s, returns):
    if len(returns) > 1:
        return "std::variant<%s>" % ", ".join(s.cpp_type([r]) for r in returns)
    return s.cpp_type(returns)


def methods_header(s):
    out = [header_line(s, "every method of the Bot API, as a value"),
           "#pragma once\n\n#include \"types.h\"\n\nnamespace TelegramAPI::botapi {\n\n"
           "// Each call knows its method's name (kName) and the type of its result (Result); written by\n"
           "// write() it is the method's JSON body. Required fields are plain, optional ones std::optional, in\n"
           "// the schema's order, so that a call reads SendMessage{.chat_id = id, .text = \"hi\"}. A required\n"
           "// field has no initialiser: a call that leaves one out is warned of (-Wmissing-field-initializers).\n"
           "// Each struct's comment links the method's entry in the Bot API's documentation.\n\n"]
    for name in sorted(s.methods):
        m = s.methods[name]
        out.append(method_comment(name, m))
        out.append("struct %s {\n" % method_struct(name))
        out.append("  static constexpr std::string_view kName = \"%s\";\n" % name)
        out.append("  using Result = %s;\n" % result_type(s, m["returns"]))
        for f in m["fields"]:
            out.append("  %s\n" % s.member(f, None))
        out.append("};\n\n")
    for name in sorted(s.methods):
        out.append(io_declaration(method_struct(name), False) + "\n")
    out.append("\n// Every method, in the order of their names.\nusing Methods = TypeList<%s>;\n"
               % ", ".join(method_struct(n) for n in sorted(s.methods)))
    out.append("\n}  // namespace TelegramAPI::botapi\n")
    return "".join(out)


def methods_unit(s, names, i):
    out = [header_line(s, "methods, part %d of %d" % (i + 1, METHOD_UNITS)),
           "#include <cstddef>\n\n#include \"record.h\"\n#include \"telegram/botapi/methods.h\"\n\n",
           OFFSETOF, "namespace TelegramAPI::botapi {\n\nnamespace {\n\n"]
    for name in names:
        out.append(record_table(name, method_struct(name), s.methods[name]["fields"], "kWritten", False))
    out.append("}  // namespace\n\n")
    for name in names:
        out.append("void Io<%s>::write(Writer& w, const %s& v) { detail::writeRecord(w, &v, k%s); }\n"
                   % ((method_struct(name),) * 3))
    out.append("\n}  // namespace TelegramAPI::botapi\n")
    return "".join(out)


def split(names, units, weight):
    """Consecutive runs of about equal weight."""
    total = sum(weight(n) for n in names)
    runs, run, acc = [], [], 0
    for n in names:
        run.append(n)
        acc += weight(n)
        if acc >= total * (len(runs) + 1) / units and len(runs) < units - 1:
            runs.append(run)
            run = []
    runs.append(run)
    while len(runs) < units:
        runs.append([])
    return runs


def outputs(s):
    files = {os.path.join(INCLUDE, "types.h"): types_header(s),
             os.path.join(INCLUDE, "methods.h"): methods_header(s)}
    # What a type costs to compile, roughly: a boxed one's copy too, a union's variant more than a field.
    weight = lambda n: (2 + len(s.types[n].get("fields", [])) * (2 if n in s.held else 1)
                        + 3 * len(s.types[n].get("subtypes", [])))
    for i, names in enumerate(split(sorted(s.types), TYPE_UNITS, weight)):
        files[os.path.join(SOURCE, "types%d.cpp" % i)] = types_unit(s, names, i)
    mweight = lambda n: 2 + len(s.methods[n]["fields"])
    for i, names in enumerate(split(sorted(s.methods), METHOD_UNITS, mweight)):
        files[os.path.join(SOURCE, "methods%d.cpp" % i)] = methods_unit(s, names, i)
    return files


def main(argv):
    check = argv[1:] == ["--check"]
    if argv[1:] and not check:
        print("usage: generate.py [--check]", file=sys.stderr)
        return 2
    with open(SCHEMA, encoding="utf-8") as f:
        s = Schema(json.load(f))
    stale = []
    for path, text in outputs(s).items():
        try:
            with open(path, encoding="utf-8") as f:
                current = f.read()
        except FileNotFoundError:
            current = None
        if current == text:
            continue  # left alone, so that the build compiles it no more than it must
        stale.append(os.path.relpath(path, ROOT))
        if not check:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
    if check and stale:
        print("generate.py: out of date with the schema: %s; run tools/botapi-codegen/generate.py"
              % ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
