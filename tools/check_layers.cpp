// The layer check: every #include of the tree and every link between its CMake targets
// points down the graph of tools/layers.txt or stays inside its own layer. Includes are
// resolved as the compiler finds them (beside the including file, then from the tree's
// root), "..", "." and <...> forms included; a link's layers are those of the two targets'
// sources. Each break is one line naming the file and the layers; the status is 1 then, 2
// when the check cannot run.
//
// Usage: check_layers --layers FILE --root DIR [--links FILE]
// The links file, written by CMake: one target a line, "NAME|DEFINED-IN|SOURCES|LINKS" with
// the sources and links separated by ";".
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A layer line reads "NAME PATH... : BELOW...", so "ui src/ui/ : core base" lets ui use core and
// base. The below set is taken literally and not followed further: a layer that core may use is
// open to ui only if ui's own line names it too.
struct Layer {
  std::string name;
  std::vector<std::string> paths;  // folders end in '/'
  std::set<std::string> below;
};

// LayerOf hands out pointers into the layers vector, and MayUse compares layers by address, so the
// vector must stay as it is once checking has begun.
struct Graph {
  std::vector<Layer> layers;
  // One set serves both checks: the second half is matched against the resolved path of an
  // include, or against the name of a linked target.
  std::set<std::pair<std::string, std::string>> allowed;  // (layer, file or target)
};

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Empty parts are dropped, so "a//b" gives a and b. Normal relies on this when a joined path
// starts with "/".
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// The first bad line ends the reading with no graph, and main turns that into status 2.
std::optional<Graph> ReadGraph(const std::string& file) {
  std::ifstream in(file);
  if (!in) {
    std::cerr << "check_layers: cannot read " << file << "\n";
    return std::nullopt;
  }
  Graph graph;
  std::string line;
  // Blank and comment lines are counted too, so the number in an error message matches the file.
  for (int number = 1; std::getline(in, line); ++number) {
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::vector<std::string> words = Words(line);
    if (words.empty()) continue;
    // The path in an allow line has to be written as Normal gives it, relative to the root and
    // without "." or "..", because it is compared as plain text.
    if (words[0] == "allow" && words.size() == 3) {
      graph.allowed.insert({words[1], words[2]});
      continue;
    }
    // The colon must stand as a word of its own, at index 2 or later, since a name and at least
    // one path come before it. Nothing has to follow it: a bottom layer has an empty below set.
    const auto colon = std::find(words.begin(), words.end(), ":");
    if (colon == words.end() || colon - words.begin() < 2) {
      std::cerr << file << ":" << number << ": not a layer line\n";
      return std::nullopt;
    }
    Layer layer{words[0], {words.begin() + 1, colon}, {colon + 1, words.end()}};
    graph.layers.push_back(std::move(layer));
  }
  // This runs after all lines are read, so a layer may name one that is defined further down the
  // file.
  for (const Layer& layer : graph.layers) {
    for (const std::string& name : layer.below) {
      if (std::none_of(graph.layers.begin(), graph.layers.end(),
                       [&](const Layer& l) { return l.name == name; })) {
        std::cerr << file << ": layer " << layer.name << " names no layer " << name << "\n";
        return std::nullopt;
      }
    }
  }
  return graph;
}

// The layer of a path relative to the root, by its longest matching folder or file.
const Layer* LayerOf(const Graph& graph, const std::string& path) {
  const Layer* best = nullptr;
  size_t bestLength = 0;
  for (const Layer& layer : graph.layers) {
    for (const std::string& p : layer.paths) {
      // The closing slash is part of the comparison, so "src/ui/" matches "src/ui/a.h" but not
      // "src/uikit/a.h". A path without it has to equal the whole file path.
      const bool folder = p.back() == '/';
      const bool match = folder ? path.compare(0, p.size(), p) == 0 : path == p;
      // With "src/" in one layer and "src/ui/" in another, "src/ui/a.h" goes to the second, 7
      // characters against 4. On a tie the layer listed first stays.
      if (match && p.size() > bestLength) {
        best = &layer;
        bestLength = p.size();
      }
    }
  }
  return best;
}

bool MayUse(const Layer& from, const Layer& to) {
  return &from == &to || from.below.count(to.name) > 0;
}

// A path relative to the root with "." and ".." worked out; nothing when it leaves the root.
std::optional<std::string> Normal(const std::string& path) {
  // The parts work as a stack: "src/ui/../core/a.h" pushes src and ui, drops ui at "..", then
  // pushes core and a.h, giving "src/core/a.h".
  std::vector<std::string> parts;
  for (const std::string& part : Split(path, '/')) {
    if (part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : "/") + part;
  return joined;
}

// Runs the two checks against one graph and gathers their outcome in a single status. The graph is
// held by reference and must outlive the object.
class Check {
 public:
  Check(const Graph& graph, fs::path root) : graph_(graph), root_(std::move(root)) {}

  void Sources() {
    std::vector<std::string> files;
    for (auto it = fs::recursive_directory_iterator(root_);
         it != fs::recursive_directory_iterator(); ++it) {
      const std::string name = it->path().filename().string();
      // Only the start of the name is tested, at any depth below the root. The recursion has to be
      // switched off here, before the loop's ++it would step into the folder.
      if (it->is_directory() && (name.rfind("build", 0) == 0 || name.rfind('.', 0) == 0)) {
        it.disable_recursion_pending();
        continue;
      }
      const std::string ext = it->path().extension().string();
      if (it->is_regular_file() && (ext == ".cpp" || ext == ".h" || ext == ".cc" || ext == ".hpp"))
        files.push_back(fs::relative(it->path(), root_).generic_string());
    }
    // Directory iteration has no fixed order; sorting keeps the report the same from run to run.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) Source(file);
  }

  // All rows are read before any link is judged, because a target may link one whose row comes
  // later.
  void Links(const std::string& linksFile) {
    std::ifstream in(linksFile);
    if (!in) {
      std::cerr << "check_layers: cannot read " << linksFile << "\n";
      status_ = 2;
      return;
    }
    struct Target {
      std::string definedIn;
      const Layer* layer = nullptr;
      std::vector<std::string> links;
    };
    std::map<std::string, Target> targets;
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> fields;
      std::string field;
      std::istringstream row(line);
      while (std::getline(row, field, '|')) fields.push_back(field);
      // getline yields no field after a final "|", so a row with an empty LINKS column arrives
      // with three fields and counts as a target without links.
      if (fields.size() < 3) continue;
      Target target;
      // Relative gives nothing for the root folder itself, and the empty string then makes
      // CMakeFile name the top CMakeLists.txt.
      target.definedIn = Relative(fields[1]).value_or("");
      target.layer = TargetLayer(fields[0], target.definedIn, Split(fields[2], ';'));
      if (fields.size() > 3) target.links = Split(fields[3], ';');
      targets[fields[0]] = target;
    }
    for (const auto& [name, target] : targets) {
      if (!target.layer) continue;
      for (const std::string& link : target.links) {
        const auto to = targets.find(link);
        // A link that is no target of the file, or one whose target has no layer, cannot be judged
        // and is passed over.
        if (to == targets.end() || !to->second.layer) continue;
        if (MayUse(*target.layer, *to->second.layer) ||
            graph_.allowed.count({target.layer->name, link}))
          continue;
        Report(CMakeFile(target.definedIn) + ": target " + name + " links " + link + ": layer " +
               target.layer->name + " may not use layer " + to->second.layer->name);
      }
    }
  }

  int Status() const { return status_; }

 private:
  // Status 1 only replaces 0, so a 2 set by Links is never lowered by a break.
  void Report(const std::string& line) {
    std::cout << line << "\n";
    if (status_ == 0) status_ = 1;
  }

  // The path is made canonical because root_ is, and the two are compared part by part; the weak
  // form also accepts files that do not exist yet. On an error the result is an empty path, which
  // ends as nothing.
  std::optional<std::string> Relative(const std::string& absolute) const {
    std::error_code error;
    const fs::path rel = fs::weakly_canonical(absolute, error).lexically_relative(root_);
    const std::string text = rel.generic_string();
    if (text.empty() || text == "." || text.rfind("..", 0) == 0) return std::nullopt;
    return text;
  }

  static std::string CMakeFile(const std::string& folder) {
    return folder.empty() ? "CMakeLists.txt" : folder + "/CMakeLists.txt";
  }

  bool Exists(const std::string& path) const { return fs::is_regular_file(root_ / path); }

  // The project file an include names, as the compiler finds it; nothing for a file of the
  // system or outside the tree.
  std::optional<std::string> Resolve(const std::string& from, const std::string& target,
                                     bool quoted) const {
    if (quoted) {
      const std::string dir = fs::path(from).parent_path().generic_string();
      // The including file's folder is tried first, so "b.h" in "src/ui/a.cpp" means "src/ui/b.h"
      // if that exists, even when the root holds a b.h as well. For a file in the root, dir is
      // empty and Normal drops the leading slash.
      if (auto beside = Normal(dir + "/" + target); beside && Exists(*beside)) return beside;
    }
    const std::optional<std::string> fromRoot = Normal(target);
    if (!fromRoot) return std::nullopt;
    if (Exists(*fromRoot)) return fromRoot;
    // A quoted include of a file not (yet) in the tree still names its folder's layer.
    if (quoted && LayerOf(graph_, *fromRoot)) return fromRoot;
    return std::nullopt;
  }

  // The include a line holds, #include "name" or #include <name>, blanks allowed around the
  // #: its name and whether it is quoted; nothing for any other line.
  static std::optional<std::pair<std::string, bool>> IncludeOf(std::string_view line) {
    const auto skipBlanks = [&] {
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    };
    skipBlanks();
    if (line.empty() || line.front() != '#') return std::nullopt;
    line.remove_prefix(1);
    skipBlanks();
    // substr stops at the end of a shorter line, so this comparison needs no length check.
    if (line.substr(0, 7) != "include") return std::nullopt;
    line.remove_prefix(7);
    skipBlanks();
    // This also turns away "#include_next" and an include given by a macro, as neither has a quote
    // or "<" at this point.
    if (line.empty() || (line.front() != '"' && line.front() != '<')) return std::nullopt;
    const bool quoted = line.front() == '"';
    line.remove_prefix(1);
    const size_t end = line.find(quoted ? '"' : '>');
    if (end == std::string_view::npos || end == 0) return std::nullopt;
    return std::pair{std::string(line.substr(0, end)), quoted};
  }

  void Source(const std::string& file) {
    const Layer* from = LayerOf(graph_, file);
    if (!from) {
      Report(file + ": belongs to no layer (tools/layers.txt names the layers)");
      return;
    }
    std::ifstream in(root_ / file);
    std::string line;
    bool inComment = false;
    for (int number = 1; std::getline(in, line); ++number) {
      // Lines inside a block comment include nothing.
      const bool commented = inComment;
      for (size_t at = 0;;) {
        const size_t mark = line.find(inComment ? "*/" : "/*", at);
        if (mark == std::string::npos) break;
        inComment = !inComment;
        at = mark + 2;
      }
      const std::optional<std::pair<std::string, bool>> include = IncludeOf(line);
      if (commented || !include) continue;
      const auto& [target, quoted] = *include;
      const std::optional<std::string> path = Resolve(file, target, quoted);
      if (!path) continue;
      const Layer* to = LayerOf(graph_, *path);
      const std::string named = quoted ? "\"" + target + "\"" : "<" + target + ">";
      // The resolved path is added when it differs from the text of the include, as in
      // "../core/b.h" (src/core/b.h).
      const std::string shown = *path == target ? named : named + " (" + *path + ")";
      if (!to) {
        Report(file + ":" + std::to_string(number) + ": includes " + shown +
               " which belongs to no layer");
        continue;
      }
      if (MayUse(*from, *to) || graph_.allowed.count({from->name, *path})) continue;
      Report(file + ":" + std::to_string(number) + ": includes " + shown + ": layer " + from->name +
             " may not include layer " + to->name);
    }
  }

  // A target takes the layer among its sources that may use all the others: with sources in ui and
  // core, and core below ui, it is ui. The result is null when no source has a layer or no such
  // layer exists, and Links then skips the target.
  const Layer* TargetLayer(const std::string& name, const std::string& definedIn,
                           const std::vector<std::string>& sources) {
    std::vector<const Layer*> layers;
    for (const std::string& source : sources) {
      const std::optional<std::string> rel = Relative(source);
      if (!rel) continue;  // made in the build tree
      const Layer* layer = LayerOf(graph_, *rel);
      if (layer && std::find(layers.begin(), layers.end(), layer) == layers.end())
        layers.push_back(layer);
    }
    for (const Layer* candidate : layers) {
      if (std::all_of(layers.begin(), layers.end(),
                      [&](const Layer* l) { return MayUse(*candidate, *l); }))
        return candidate;
    }
    // Since layers holds no duplicates and a layer may always use itself, a single entry has
    // already been returned above. Here there are at least two, so layers[1] exists.
    if (!layers.empty()) {
      Report(CMakeFile(definedIn) + ": target " + name + " mixes sources of layers " +
             layers[0]->name + " and " + layers[1]->name + ", neither of which may use the other");
    }
    return nullptr;
  }

  const Graph& graph_;
  fs::path root_;
  int status_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string layersFile, root, links;
  // Options are read in pairs of name and value, so a last option without a value is not read.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--layers") {
      layersFile = argv[i + 1];
    } else if (option == "--root") {
      root = argv[i + 1];
    } else if (option == "--links") {
      links = argv[i + 1];
    }
  }
  if (layersFile.empty() || root.empty()) {
    std::cerr << "usage: check_layers --layers FILE --root DIR [--links FILE]\n";
    return 2;
  }
  const std::optional<Graph> graph = ReadGraph(layersFile);
  if (!graph) return 2;
  std::error_code error;
  // canonical fails when the folder does not exist, which is caught here before any file is looked
  // at.
  const fs::path canonicalRoot = fs::canonical(root, error);
  if (error) {
    std::cerr << "check_layers: no folder " << root << "\n";
    return 2;
  }
  Check check(*graph, canonicalRoot);
  check.Sources();
  if (!links.empty()) check.Links(links);
  if (check.Status() == 0) std::cout << "every include and every link points down the layers\n";
  return check.Status();
}
