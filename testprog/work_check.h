// The work check after the timed loop: the state that the iterations leave, compared with the
// state that a correct run of the same count leaves, worked out once from the procedures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "testprog/dhrystone.h"

namespace kv {

// The first value that differs: its name, what the run left, and what a correct run leaves.
struct Difference {
  std::string value;
  std::string found;
  std::string expected;
};

// The locals of PROC0 that the loop body works on.
template <class W>
struct LoopLocals {
  using Workload = Dhrystone<W>;
  typename Workload::Int first, second, third;
  typename Workload::Enum enumLoc;
  typename Workload::String string1, string2;
};

template <class W>
class WorkCheck {
  using Workload = Dhrystone<W>;
  using Int = typename Workload::Int;
  using Record = typename Workload::Record;
  using String = typename Workload::String;

 public:
  // Every iteration takes the same path, so a correct run of one or more iterations leaves one
  // state, in which only ARRAY2GLOB[8][7] counts the iterations (from 10, wrapping in the
  // build's integer width). A run of no iterations leaves the state of the setup, in which the
  // loop's locals and the record at PTRGLBNEXT hold nothing yet.
  static std::optional<Difference> FirstDifference(uint32_t runs, const LoopLocals<W>& locals) {
    WorkCheck check;
    const bool ran = runs > 0;
    check.Number("INTGLOB", Workload::INTGLOB, ran ? 5 : 0);
    check.Number("BOOLGLOB", Workload::BOOLGLOB, ran ? 1 : 0);
    check.Number("CHAR1GLOB", Workload::CHAR1GLOB, ran ? 'A' : 0);
    check.Number("CHAR2GLOB", Workload::CHAR2GLOB, ran ? 'B' : 0);
    for (int i = 0; i < Workload::kArraySize; ++i) {
      check.Element("ARRAY1GLOB", i, -1, Workload::ARRAY1GLOB[i], ran ? Array1(i) : 0);
    }
    for (int i = 0; i < Workload::kArraySize; ++i) {
      for (int j = 0; j < Workload::kArraySize; ++j) {
        check.Element("ARRAY2GLOB", i, j, Workload::ARRAY2GLOB[i][j], Array2(i, j, runs));
      }
    }
    check.RecordAt("PTRGLB", Workload::PTRGLB, Workload::PTRGLBNEXT, 2, ran ? 17 : 40);
    check.Text("the first local string", locals.string1, Workload::kFirstString);
    if (!ran) return check.first_;
    check.RecordAt("PTRGLBNEXT", Workload::PTRGLBNEXT, Workload::PTRGLBNEXT, 1, 18);
    check.Number("the first local integer", locals.first, 7);
    check.Number("the second local integer", locals.second, 3);
    check.Number("the third local integer", locals.third, 9);
    check.Number("the local enumeration", locals.enumLoc, 1);
    check.Text("the second local string", locals.string2, Workload::kSecondString);
    return check.first_;
  }

 private:
  // PROC8 works at index 8 with 7 as its second value.
  static long long Array1(int i) { return i == 8 || i == 9 ? 7 : i == 38 ? 8 : 0; }
  static long long Array2(int i, int j, uint32_t runs) {
    if (i == 8 && j == 7) return static_cast<Int>(10u + runs);
    if (i == 8 && (j == 8 || j == 9)) return runs > 0 ? 8 : 0;
    if (i == 28 && j == 8) return runs > 0 ? 7 : 0;
    return 0;
  }

  void Differs(std::string value, std::string found, std::string expected) {
    if (!first_) first_ = Difference{std::move(value), std::move(found), std::move(expected)};
  }

  void Number(const std::string& value, long long found, long long expected) {
    if (found != expected) Differs(value, std::to_string(found), std::to_string(expected));
  }

  void Element(const char* array, int i, int j, long long found, long long expected) {
    if (found == expected || first_) return;
    std::string value = std::string(array) + "[" + std::to_string(i) + "]";
    if (j >= 0) value += "[" + std::to_string(j) + "]";
    Number(value, found, expected);
  }

  static std::string Quoted(const String& s) {
    std::string text = "\"";
    for (int i = 0; i < Workload::kStringSize && s.text[i] != 0; ++i) {
      const auto c = static_cast<unsigned char>(s.text[i]);
      text += c >= 32 && c < 127 ? static_cast<char>(c) : '?';
    }
    return text + "\"";
  }

  void Text(const std::string& value, const String& found, const String& expected) {
    for (int i = 0; i < Workload::kStringSize; ++i) {
      if (found.text[i] != expected.text[i]) return Differs(value, Quoted(found), Quoted(expected));
    }
  }

  static std::string Address(const Record* r) {
    if (r == Workload::PTRGLB) return "PTRGLB";
    if (r == Workload::PTRGLBNEXT) return "PTRGLBNEXT";
    return r == nullptr ? "null" : "another address";
  }

  // The record at `name`: its link, discriminant 0, enumeration and integer fields, and the
  // string of the setup.
  void RecordAt(const char* name, const Record* r, const Record* link, long long enumField,
                long long intField) {
    auto of = [name](const char* what) {
      return std::string("the ") + what + " of the record at " + name;
    };
    if (r->link != link) Differs(of("link"), Address(r->link), Address(link));
    Number(of("discriminant"), r->discriminant, 0);
    Number(of("enumeration field"), r->enumField, enumField);
    Number(of("integer field"), r->intField, intField);
    Text(of("string field"), r->stringField, Workload::kSomeString);
  }

  std::optional<Difference> first_;
};

}  // namespace kv
