/*
 * Checks how faults are read from text, written back as text and handed out while requests come
 * in. The parsing tests are tables: each text goes through ParseFaultSpec and is compared with
 * faults put together by the small helpers below, or with the item and the reason that the error
 * must name. The FaultPlan tests fill a plan with Add, then call OnRequest with an exchange number
 * and a header, or TakeUntriggered with a kind. A plan uses up its faults as it is asked, so the
 * order of calls inside a test matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <thread>

#include "sim/Faults.h"

namespace tvx::sim {

// Readable failures instead of a byte dump.
void PrintTo(const Fault& f, std::ostream* os) {
  *os << "{kind " << static_cast<int>(f.kind) << ", value " << f.value << ", address " << f.address
      << ", exchange " << (f.exchange ? std::to_string(*f.exchange) : "-") << ", header "
      << (f.header ? std::to_string(*f.header) : "-") << ", times " << f.times << ", station "
      << f.station << "}";
}

namespace {

// Sets neither header nor exchange, so the fault is untriggered until OnHeader or AtExchange wraps
// it. The helpers take and return a Fault by value, which lets them nest in the tables.
Fault Make(FaultKind kind, uint32_t value = 0) {
  Fault f;
  f.kind = kind;
  f.value = value;
  return f;
}

// A count of 0 means no limit, not never.
Fault OnHeader(Fault f, uint8_t header, uint32_t times = 1) {
  f.header = header;
  f.times = times;
  return f;
}

Fault AtExchange(Fault f, uint32_t exchange, uint32_t times = 1) {
  f.exchange = exchange;
  f.times = times;
  return f;
}

Fault ForStation(Fault f, int station) {
  f.station = station;
  return f;
}

// A header fault from the n-th request with that header on.
Fault From(Fault f, uint32_t n) {
  // n counts from 1: n = 2 stores skip 1, so one matching request passes and the second fires.
  // With n = 0 the unsigned subtraction would wrap to 4294967295.
  f.skip = n - 1;
  return f;
}

Fault Flip(uint32_t address, uint32_t bit) {
  Fault f = Make(FaultKind::kFlipBit, bit);
  f.address = address;
  return f;
}

// Numbers may be decimal or hexadecimal, so 251 and 0xFB give the same header. The table also
// fixes what is filled in when a part is left out: a plain "corrupt" gets the value 2, and a plain
// "vanish" gets exchange 1. "refuse@0xFB#100*0" becomes skip 99 with no limit on the count.
TEST(FaultList, ReadsEveryKindWithItsValueTriggerCountAndStation) {
  const struct {
    const char* text;
    std::vector<Fault> faults;
  } cases[] = {
      {"drop@0xFB", {OnHeader(Make(FaultKind::kDrop), 0xFB)}},
      {"drop@251*3", {OnHeader(Make(FaultKind::kDrop), 0xFB, 3)}},
      {"2:delay=1500@#4", {ForStation(AtExchange(Make(FaultKind::kDelay, 1500), 4), 2)}},
      {"64:delay=0x10@0x01*0", {ForStation(OnHeader(Make(FaultKind::kDelay, 16), 1, 0), 64)}},
      {"corrupt@#1", {AtExchange(Make(FaultKind::kCorrupt, 2), 1)}},
      {"corrupt=0@0xFA", {OnHeader(Make(FaultKind::kCorrupt, 0), 0xFA)}},
      {"length=5@0x01", {OnHeader(Make(FaultKind::kWrongLength, 5), 0x01)}},
      {"refuse@0xF9*2", {OnHeader(Make(FaultKind::kRefuse), 0xF9, 2)}},
      {"short=3@0xFB", {OnHeader(Make(FaultKind::kShortWrite, 3), 0xFB)}},
      {"flip=0x40008100:3", {Flip(0x40008100, 3)}},
      {"1:flip=1073774848:0x7@#9", {ForStation(AtExchange(Flip(0x40008100, 7), 9), 1)}},
      {"vanish", {AtExchange(Make(FaultKind::kVanish), 1)}},
      {"vanish@0x02", {OnHeader(Make(FaultKind::kVanish), 0x02)}},
      {"nocomeback", {Make(FaultKind::kNoComeback)}},
      {"nocomeback@#3", {AtExchange(Make(FaultKind::kNoComeback), 3)}},
      {"comeback=100@0x02", {OnHeader(Make(FaultKind::kComebackAfter, 100), 0x02)}},
      {"drop@0x02#2", {From(OnHeader(Make(FaultKind::kDrop), 0x02), 2)}},
      {"refuse@0xFB#100*0", {From(OnHeader(Make(FaultKind::kRefuse), 0xFB, 0), 100)}},
      {"3:comeback=8000", {ForStation(Make(FaultKind::kComebackAfter, 8000), 3)}},
      {"2:noaccess", {ForStation(Make(FaultKind::kNoAccess), 2)}},
      {"  drop@#2 ,\trefuse@0xFC  ,nocomeback",
       {AtExchange(Make(FaultKind::kDrop), 2), OnHeader(Make(FaultKind::kRefuse), 0xFC),
        Make(FaultKind::kNoComeback)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const auto faults = ParseFaultSpec(c.text, error);
    // Must be an ASSERT, because the next lines dereference the optional. A text that does not
    // parse therefore ends the whole test, and later cases are not tried.
    ASSERT_TRUE(faults.has_value()) << error;
    EXPECT_EQ(*faults, c.faults);
    // What the programs say of a fault is a text that means the same fault.
    for (const Fault& fault : *faults) {
      // Each fault is turned into text alone, so the result must parse to a list of exactly one.
      // The text may differ from the one in the table, since filled-in defaults and number formats
      // need only mean the same.
      const auto again = ParseFaultSpec(FaultText(fault), error);
      ASSERT_TRUE(again.has_value()) << FaultText(fault) << ": " << error;
      EXPECT_EQ(*again, std::vector<Fault>{fault}) << FaultText(fault);
    }
  }
}

// Many rows sit just past a limit: station 64 is accepted above and 65 is refused here, header
// 0x100 does not fit a byte, and the count 4294967296 is one more than 32 bits hold. In a list
// only the bad item is quoted, without the blanks around it, but an empty item makes the message
// quote the whole text.
TEST(FaultList, NamesTheBadItemAndWhatIsWrongWithIt) {
  const struct {
    const char* text;
    const char* item;  // the item the message quotes
    const char* what;  // a word of the reason
  } cases[] = {
      {"delay@0xF8", "'delay@0xF8'", "Wert"},
      {"drop@#1, length@0x01", "'length@0x01'", "Wert"},
      {"drop=3@#1", "'drop=3@#1'", "keinen Wert"},
      {"explode@#1", "'explode@#1'", "explode"},
      {"Drop@#1", "'Drop@#1'", "Drop"},
      {"0:drop@#1", "'0:drop@#1'", "Station"},
      {"65:drop@#1", "'65:drop@#1'", "Station"},
      {"x:drop@#1", "'x:drop@#1'", "Station"},
      {"drop", "'drop'", "Auslöser"},
      {"drop@", "'drop@'", "Auslöser"},
      {"drop@#0", "'drop@#0'", "#0"},
      {"drop@#-1", "'drop@#-1'", "#-1"},
      {"drop@0x100", "'drop@0x100'", "0x100"},
      {"drop@0xZZ", "'drop@0xZZ'", "0xZZ"},
      {"drop@#1*", "'drop@#1*'", "Anzahl"},
      {"drop@#1*-1", "'drop@#1*-1'", "-1"},
      {"drop@#1*4294967296", "'drop@#1*4294967296'", "4294967296"},
      {"delay=abc@#1", "'delay=abc@#1'", "abc"},
      {"delay=0x@#1", "'delay=0x@#1'", "0x"},
      {"delay=99999999999@#1", "'delay=99999999999@#1'", "99999999999"},
      {"delay= 5@#1", "'delay= 5@#1'", " 5"},
      {"length=63@#1", "'length=63@#1'", "zu groß"},
      {"corrupt=64@#1", "'corrupt=64@#1'", "zu groß"},
      {"flip=0x40008100", "'flip=0x40008100'", "ADRESSE:BIT"},
      {"flip=0x40008100:8", "'flip=0x40008100:8'", "Bit"},
      {"flip=zz:1", "'flip=zz:1'", "zz"},
      {"flip=0x40008100:3*2", "'flip=0x40008100:3*2'", "Auslöser"},
      {"drop@0x02#0", "'drop@0x02#0'", "ab 1"},
      {"drop@0x02#x", "'drop@0x02#x'", "ab 1"},
      {"drop@zz#2", "'drop@zz#2'", "zz"},
      {"comeback", "'comeback'", "Wert"},
      {"noaccess@#1", "'noaccess@#1'", "keinen Auslöser"},
      {"noaccess@0x01", "'noaccess@0x01'", "keinen Auslöser"},
      {"noaccess=1", "'noaccess=1'", "keinen Wert"},
      {"noaccess*2", "'noaccess*2'", "Auslöser"},
      {"drop@#1@#2", "'drop@#1@#2'", "#1@#2"},
      {"drop@#1 refuse@#2", "'drop@#1 refuse@#2'", "refuse"},
      {"", "''", "leer"},
      {"drop@#1,,refuse@#2", "'drop@#1,,refuse@#2'", "leer"},
      {"drop@#1,", "'drop@#1,'", "leer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(ParseFaultSpec(c.text, error).has_value());
    // The expected item carries its closing quote, so a message that quotes more or less than the
    // item fails.
    EXPECT_THAT(error, ::testing::StartsWith(std::string("--sim-fault ") + c.item));
    EXPECT_THAT(error, ::testing::HasSubstr(c.what));
  }
}

// Only requests 2 and 4 carry 0xFB and spend the count of 2. The other headers in between must not
// use any of it up.
TEST(FaultPlan, AHeaderFaultFiresAsOftenAsItsCountThenNever) {
  FaultPlan plan;
  plan.Add(OnHeader(Make(FaultKind::kDrop), 0xFB, 2));
  EXPECT_TRUE(plan.OnRequest(1, 0xFA).empty());
  EXPECT_EQ(plan.OnRequest(2, 0xFB).size(), 1u);
  EXPECT_TRUE(plan.OnRequest(3, 0x01).empty());
  const std::vector<Fault> second = plan.OnRequest(4, 0xFB);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].kind, FaultKind::kDrop);
  EXPECT_TRUE(plan.OnRequest(5, 0xFB).empty());
  // A fault whose count is spent no longer keeps the plan from being empty.
  EXPECT_TRUE(plan.Empty());
}

TEST(FaultPlan, AHeaderFaultCountedFromALaterRequestLetsTheEarlierOnesPass) {
  FaultPlan plan;
  plan.Add(From(OnHeader(Make(FaultKind::kDrop), 0x02), 2));
  EXPECT_TRUE(plan.OnRequest(1, 0x02).empty());
  // Another header neither fires the fault nor counts towards the requests it lets pass.
  EXPECT_TRUE(plan.OnRequest(2, 0x01).empty());
  EXPECT_EQ(plan.OnRequest(3, 0x02).size(), 1u);
  EXPECT_TRUE(plan.Empty());
}

TEST(FaultPlan, AnExchangeFaultFiresOnlyAtItsRequest) {
  FaultPlan plan;
  plan.Add(AtExchange(Make(FaultKind::kDelay, 300), 3));
  EXPECT_TRUE(plan.OnRequest(1, 0x01).empty());
  EXPECT_TRUE(plan.OnRequest(2, 0x01).empty());
  // The header changes to 0x42 here to show that an exchange fault looks at the number alone.
  const std::vector<Fault> fired = plan.OnRequest(3, 0x42);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].value, 300u);
  // The same exchange number again gets nothing, because the count of one is already spent.
  EXPECT_TRUE(plan.OnRequest(3, 0x42).empty());
  EXPECT_TRUE(plan.Empty());
}

TEST(FaultPlan, CountZeroFiresEveryTimeAndAllMatchingFaultsFireTogether) {
  FaultPlan plan;
  plan.Add(OnHeader(Make(FaultKind::kDelay, 10), 0xFB, 0));
  plan.Add(AtExchange(Make(FaultKind::kCorrupt, 2), 50));
  for (uint32_t exchange = 1; exchange <= 100; ++exchange) {
    const std::vector<Fault> fired = plan.OnRequest(exchange, 0xFB);
    // The delay fires on all 100 requests and the corruption joins it at exchange 50 only, so that
    // request gets two faults and the others one.
    ASSERT_EQ(fired.size(), exchange == 50 ? 2u : 1u) << exchange;
  }
  // The corruption is spent by now, but a fault with count 0 is never used up, so the plan stays
  // non-empty.
  EXPECT_FALSE(plan.Empty());
}

// Faults without a trigger stay out of OnRequest and are fetched by kind, in the order they were
// added. Each is handed out once, and after that the answer is nullopt.
TEST(FaultPlan, UntriggeredFaultsAreOnlyTakenAndThenGone) {
  FaultPlan plan;
  plan.Add(OnHeader(Make(FaultKind::kFlipBit, 1), 0xFB));  // triggered: not taken
  plan.Add(Flip(0x40008100, 3));
  plan.Add(Flip(0x40008200, 4));
  plan.Add(Make(FaultKind::kComebackAfter, 500));

  for (uint32_t exchange = 1; exchange <= 3; ++exchange)
    EXPECT_TRUE(plan.OnRequest(exchange, 0x01).empty());
  EXPECT_EQ(plan.TakeUntriggered(FaultKind::kNoComeback), std::nullopt);
  EXPECT_EQ(plan.TakeUntriggered(FaultKind::kFlipBit), Flip(0x40008100, 3));
  EXPECT_EQ(plan.TakeUntriggered(FaultKind::kFlipBit), Flip(0x40008200, 4));
  EXPECT_EQ(plan.TakeUntriggered(FaultKind::kFlipBit), std::nullopt);
  EXPECT_EQ(plan.TakeUntriggered(FaultKind::kComebackAfter), Make(FaultKind::kComebackAfter, 500));
  // The flip bound to 0xFB was passed over by TakeUntriggered and still waits for its header.
  // Firing it leaves the plan empty.
  EXPECT_EQ(plan.OnRequest(4, 0xFB).size(), 1u);
  EXPECT_TRUE(plan.Empty());
}

// Four threads make 4000 requests for a fault that may fire 500 times. If checking and lowering
// the count were not one step, two threads could spend the same unit and the sum would exceed 500.
TEST(FaultPlan, ConcurrentRequestsSpendACountExactlyOnce) {
  FaultPlan plan;
  plan.Add(OnHeader(Make(FaultKind::kDrop), 0xFB, 500));
  std::atomic<int> fired{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (uint32_t i = 0; i < 1000; ++i)
        fired += static_cast<int>(plan.OnRequest(i, 0xFB).size());
    });
  }
  // Joining comes before the total is read, and before plan and fired, which the threads use by
  // reference, go out of scope.
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(fired.load(), 500);
  EXPECT_TRUE(plan.Empty());
}

}  // namespace
}  // namespace tvx::sim
