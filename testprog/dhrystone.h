// The Dhrystone 1.1 workload of the test programs, written once for every build: the widths of
// integers, characters, enumerations and Booleans come from the build's width set.
#pragma once

#include <cstdint>
#include <type_traits>

// 1 in the test tree's broken copies of the programs only: PROC1 leaves out its last call, as a
// faulty build might, so that a test can show the work check refusing the run.
#ifndef KV_BROKEN_STEP
#define KV_BROKEN_STEP 0
#endif

// Above 0 in the test tree's slowed copies of the programs only: after every iteration,
// KV_ADDED_WORK of every KV_ADDED_WORK_PER more iterations of the same workload on a second
// state of their own, so that the copy's rate falls by KV_ADDED_WORK / (KV_ADDED_WORK +
// KV_ADDED_WORK_PER) and its work check, of the first state, still holds.
#ifndef KV_ADDED_WORK
#define KV_ADDED_WORK 0
#define KV_ADDED_WORK_PER 1
#endif

namespace kv {

// The widths of W for a second state of the workload (the added work of a slowed copy).
template <class W>
struct SecondState : W {
  static constexpr bool kSecondState = true;
};

// Widths of kv1.exe and kv2.exe: 16-bit integers that wrap, 8-bit signed characters, 16-bit
// enumerations and Booleans; FUNC1 gives an enumeration.
struct Widths16 {
  using Int = int16_t;
  using Char = int8_t;
  using Enum = int16_t;
  using Boolean = int16_t;
  using Func1Result = int16_t;
};

template <class W>
struct Dhrystone {
  using Int = typename W::Int;
  using Char = typename W::Char;
  using Enum = typename W::Enum;
  using Boolean = typename W::Boolean;
  using Func1Result = typename W::Func1Result;

  static constexpr int kStringSize = 31;  // 30 characters and the terminating zero
  static constexpr int kArraySize = 51;

  struct String {
    Char text[kStringSize];
  };

  struct Record {
    Record* link;
    Enum discriminant;
    Enum enumField;
    Int intField;
    String stringField;
  };

  static constexpr String Text(const char (&chars)[kStringSize]) {
    String s{};
    for (int i = 0; i < kStringSize; ++i) s.text[i] = static_cast<Char>(chars[i]);
    return s;
  }
  static constexpr String kSomeString = Text("DHRYSTONE PROGRAM, SOME STRING");
  static constexpr String kFirstString = Text("DHRYSTONE PROGRAM, 1'ST STRING");
  static constexpr String kSecondString = Text("DHRYSTONE PROGRAM, 2'ND STRING");

  static inline Record* PTRGLB;
  static inline Record* PTRGLBNEXT;
  static inline Int INTGLOB;
  static inline Boolean BOOLGLOB;
  static inline Char CHAR1GLOB;
  static inline Char CHAR2GLOB;
  static inline Int ARRAY1GLOB[kArraySize];
  static inline Int ARRAY2GLOB[kArraySize][kArraySize];

  // Every procedure stays a real call with real arguments: no inlining, cloning or other
  // interprocedural shortcut, as each call is part of the work that an iteration measures. The
  // build turns sibling calls off, so a procedure that calls another last still returns itself.

  [[gnu::noipa]] static void PROC1(Record* p) {
    Record* q = p->link;
    *q = *PTRGLB;
    p->intField = 5;
    q->intField = p->intField;
    q->link = p->link;
    // q's link is q itself and the link is a record's first field, so PROC3 sets q's link.
    PROC3(reinterpret_cast<Record**>(q->link));
    if (q->discriminant == 0) {
      q->intField = 6;
      PROC6(p->enumField, &q->enumField);
      q->link = PTRGLB->link;
      if constexpr (!KV_BROKEN_STEP) PROC7(q->intField, 10, &q->intField);
    } else {
      *p = *q;
    }
  }

  [[gnu::noipa]] static void PROC2(Int* p) {
    Int local = static_cast<Int>(*p + 10);
    // The local enumeration starts defined, and the closing test reads it after every pass: the
    // empty statement hides its value from the compiler, which may not assume one pass.
    Enum enumLoc = 1;
    do {
      if (CHAR1GLOB == 'A') {
        local = static_cast<Int>(local - 1);
        *p = static_cast<Int>(local - INTGLOB);
        enumLoc = 0;
      }
      asm("" : "+r"(enumLoc));
    } while (enumLoc != 0);
  }

  [[gnu::noipa]] static void PROC3(Record** p) {
    if (PTRGLB != nullptr) {
      *p = PTRGLB->link;
    } else {
      INTGLOB = 100;
    }
    PROC7(10, INTGLOB, &PTRGLB->intField);
  }

  [[gnu::noipa]] static void PROC4() { CHAR2GLOB = 'B'; }

  [[gnu::noipa]] static void PROC5() {
    CHAR1GLOB = 'A';
    BOOLGLOB = 0;
  }

  [[gnu::noipa]] static void PROC6(Enum e, Enum* p) {
    *p = e;
    if (FUNC3(e) == 0) *p = 3;
    switch (e) {
      case 0:
        *p = 0;
        break;
      case 1:
        *p = INTGLOB > 100 ? 0 : 3;
        break;
      case 2:
        *p = 1;
        break;
      case 3:
        break;
      case 4:
        *p = 2;
        break;
    }
  }

  [[gnu::noipa]] static void PROC7(Int x, Int y, Int* p) { *p = static_cast<Int>(y + (x + 2)); }

  [[gnu::noipa]] static void PROC8(Int a1[kArraySize], Int a2[kArraySize][kArraySize], Int x,
                                   Int y) {
    const Int k = static_cast<Int>(x + 5);
    a1[k] = y;
    a1[k + 1] = a1[k];
    a1[k + 30] = k;
    for (Int j = k; j <= k + 1; j = static_cast<Int>(j + 1)) a2[k][j] = k;
    a2[k][k - 1] = static_cast<Int>(a2[k][k - 1] + 1);
    a2[k + 20][k] = a1[k];
    INTGLOB = 5;
  }

  [[gnu::noipa]] static Func1Result FUNC1(Char c1, Char c2) { return c1 != c2 ? 0 : 1; }

  [[gnu::noipa]] static Boolean FUNC2(const Char* s1, const Char* s2) {
    Int index = 1;
    Char charLoc;
    while (index <= 1) {
      if (FUNC1(s1[index], s2[index + 1]) == 0) {
        charLoc = 'A';
        index = static_cast<Int>(index + 1);
      }
    }
    if (charLoc == 'X') return 1;
    // The string comparison is the program's own, as unsigned bytes up to the terminating zero.
    for (int i = 0;; ++i) {
      const auto c1 = static_cast<uint8_t>(s1[i]);
      const auto c2 = static_cast<uint8_t>(s2[i]);
      if (c1 != c2) return c1 > c2 ? 1 : 0;
      if (c1 == 0) return 0;
    }
  }

  [[gnu::noipa]] static Boolean FUNC3(Enum e) { return e == 2 ? 1 : 0; }

  // The added work of a slowed copy, on the second state: KV_ADDED_WORK iterations for
  // every KV_ADDED_WORK_PER of the first, called only when they are due so that the first
  // state's iterations run as in the real programs.
  static constexpr bool kAddsWork = KV_ADDED_WORK > 0 && !requires { W::kSecondState; };
  // The second state's own workload; the second state itself adds nothing, and names itself.
  using Second = std::conditional_t<kAddsWork, Dhrystone<SecondState<W>>, Dhrystone>;
  static inline uint32_t addedCredit;
  static inline typename Second::Int addedFirst, addedSecond, addedThird;
  static inline typename Second::Enum addedEnum;
  static inline typename Second::String addedString1, addedString2;
  [[gnu::noinline]] static void AddedWork() {
    do {
      addedCredit -= KV_ADDED_WORK_PER;
      Second::Iteration(addedFirst, addedSecond, addedThird, addedEnum, addedString1, addedString2);
    } while (addedCredit >= KV_ADDED_WORK_PER);
  }

  // The untimed setup before the measurement.
  static void Setup(String& first) {
    PTRGLBNEXT = new Record;
    PTRGLB = new Record;
    PTRGLB->link = PTRGLBNEXT;
    PTRGLB->discriminant = 0;
    PTRGLB->enumField = 2;
    PTRGLB->intField = 40;
    PTRGLB->stringField = kSomeString;
    first = kFirstString;
    ARRAY2GLOB[8][7] = 10;
    if constexpr (kAddsWork) Second::Setup(addedString1);
  }

  // One iteration of the benchmark loop, on the caller's locals. It is always inlined, so the
  // locals stay the caller's own: what no procedure can reach folds to constants.
  [[gnu::always_inline]] static inline void Iteration(Int& first, Int& second, Int& third,
                                                      Enum& enumLoc, String& string1,
                                                      String& string2) {
    PROC5();
    PROC4();
    first = 2;
    second = 3;
    string2 = kSecondString;
    enumLoc = 1;
    BOOLGLOB = FUNC2(string1.text, string2.text) == 0 ? 1 : 0;
    while (first < second) {
      third = static_cast<Int>(5 * first - second);
      PROC7(first, second, &third);
      first = static_cast<Int>(first + 1);
    }
    PROC8(ARRAY1GLOB, ARRAY2GLOB, first, third);
    PROC1(PTRGLB);
    for (Char index = 'A'; index <= CHAR2GLOB; index = static_cast<Char>(index + 1)) {
      if (enumLoc == FUNC1(index, 'C')) PROC6(0, &enumLoc);
    }
    third = static_cast<Int>(second * first);
    PROC2(&first);
    if constexpr (kAddsWork) {
      addedCredit += KV_ADDED_WORK;
      if (addedCredit >= KV_ADDED_WORK_PER) AddedWork();
    }
  }
};

}  // namespace kv
