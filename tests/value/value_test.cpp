/*
 * Pins the semantics of Value and Record that other code relies on. Integers, floats and booleans
 * never compare equal across types in these checks, containers and byte strings are shared when a
 * Value is copied, and deep_copy cuts that sharing. Record keeps the order of insertion, also
 * after keys are erased, set again or moved.
 */
#include "value/value.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace vantorel {
namespace {

TEST(Value, IntegersAndFloatsStayDistinct) {
  EXPECT_TRUE(Value(1).is_int());
  EXPECT_TRUE(Value(1.0).is_float());
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_TRUE(Value(true).is_bool());
  EXPECT_NE(Value(true), Value(1));
  EXPECT_EQ(Value(3).as_number(), 3.0);
  // Only numbers convert; text is refused, not parsed.
  EXPECT_THROW(Value("x").as_number(), std::invalid_argument);
}

TEST(Value, ListsAndRecordsAreSharedUntilDeepCopied) {
  Value list = Value::list({1, 2});
  Value alias = list;
  // The push goes through alias but must show up in list, since both refer to one list.
  alias.as_list().push_back(3);
  EXPECT_EQ(list.as_list().size(), 3u);
  EXPECT_TRUE(alias.same_object(list));

  Value rec = Record{{"inner", list}};
  Value copy = rec.deep_copy();
  // The nested list has to be copied too: the copy grows to four items while the original keeps
  // three.
  copy.as_record().at("inner").as_list().push_back(4);
  EXPECT_EQ(list.as_list().size(), 3u);
  EXPECT_FALSE(copy.as_record().at("inner").same_object(list));
  EXPECT_TRUE(rec.as_record().at("inner").same_object(list));
}

TEST(Value, ByteStringsShareTheirBytesAndCompareByContent) {
  // The explicit length is needed because the first byte is zero, which would end a C string at
  // once.
  const auto frame = std::make_shared<const std::string>(std::string("\x00\x01\xff", 3));
  const Value shared = Value::bytes(frame);
  const Value copy = Value::tuple({shared}).as_tuple().at(0);
  EXPECT_EQ(&copy.as_bytes(), frame.get());  // no copy of the bytes, however the value travels
  EXPECT_EQ(copy, Value::bytes(std::string("\x00\x01\xff", 3)));
  EXPECT_NE(copy, Value::bytes(std::string("\x00\x01", 2)));
  EXPECT_NE(copy, Value(std::string("\x00\x01\xff", 3)));
}

TEST(Record, AssignmentKeepsPlaceAndReinsertionMovesToEnd) {
  Record r{{"a", 1}, {"b", 2}, {"c", 3}};
  r.set("a", 10);
  EXPECT_EQ(r.keys(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(r.at("a"), Value(10));
  // After an erase the key counts as new, so setting it again puts it last instead of in its old
  // place.
  r.erase("a");
  r.set("a", 11);
  EXPECT_EQ(r.keys(), (std::vector<std::string>{"b", "c", "a"}));
  r.move_to_end("b");
  EXPECT_EQ(r.keys(), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_THROW(r.at("zz"), std::out_of_range);
}

TEST(Record, LargeRecordsKeepOrderThroughTheIndex) {
  Record r;
  for (int i = 0; i < 40; ++i) r.set(std::string("k").append(std::to_string(i)), i);
  r.erase("k3");
  r.set("k3", 99);
  r.set("k20", -1);
  EXPECT_EQ(r.keys().back(), "k3");
  // k20 began at index 20 and moved to 19 when k3 was taken out before it. Overwriting its value
  // must not move it.
  EXPECT_EQ(r.keys()[19], "k20");
  EXPECT_EQ(r.at("k20"), Value(-1));
  EXPECT_EQ(r.at("k39"), Value(39));
  EXPECT_EQ(r.size(), 40u);
}

}  // namespace
}  // namespace vantorel
