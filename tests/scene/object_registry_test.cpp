/*
 * Checks the two views of the object registry: by name, where one name leads to one object, and by
 * body id, whose order is the tick order. Fake objects without a body stand in for real ones, so
 * ids can be chosen and changed freely. The helpers names() and ids() read each view in order,
 * because most rules tested are about which place an object keeps or loses.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_object.h"
#include "scene/object_registry.h"

namespace vantorel {
namespace {
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

using testing::fake;

std::vector<std::string> names(const ObjectRegistry& r) {
  std::vector<std::string> out;
  for (const auto& [name, object] : r.by_name()) out.push_back(name);
  return out;
}

std::vector<int> ids(const ObjectRegistry& r) {
  std::vector<int> out;
  for (const ObjectPtr& object : r.by_id()) out.push_back(object->id());
  return out;
}

TEST(ObjectRegistry, LoadOrderAndALaterRecordTakingAName) {
  ObjectRegistry r;
  auto first = fake("a", 1);
  r.add(first);
  r.add(fake("b", 2));
  r.add(fake("a", 3));
  EXPECT_EQ(names(r), (std::vector<std::string>{"a", "b"})) << "the later 'a' takes the first's place";
  EXPECT_EQ(ids(r), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(r.find_by_name("a")->id(), 3);
  EXPECT_EQ(r.find_by_id(1), first.get()) << "the first stays reachable by body id";
}

TEST(ObjectRegistry, UniqueNamesRenameAndRemove) {
  ObjectRegistry r;
  for (int i = 1; i <= 3; ++i) r.add_with_unique_name(fake("cube", i));
  EXPECT_EQ(names(r), (std::vector<std::string>{"cube", "cube1", "cube2"}));
  r.remove("cube1");
  // The freed name "cube1" is given out again, but its new owner goes last by name instead of into
  // the old place.
  r.add_with_unique_name(fake("cube", 4));
  EXPECT_EQ(names(r), (std::vector<std::string>{"cube", "cube2", "cube1"}));
  // "cube2" is taken, so the object becomes "cube2" plus the first free number, "cube21".
  r.rename("cube", "cube2");
  EXPECT_EQ(names(r), (std::vector<std::string>{"cube2", "cube1", "cube21"})) << "renamed last, never onto another";
  EXPECT_EQ(r.find_by_name("cube21")->id(), 1);
  EXPECT_EQ(ids(r), (std::vector<int>{1, 3, 4})) << "a rename leaves the tick order";
  EXPECT_THAT([&] { r.remove("cube"); }, ThrowsMessage<std::out_of_range>(HasSubstr("no object named 'cube'")));
  EXPECT_THAT([&] { r.rename("cube", "x"); }, ThrowsMessage<std::out_of_range>(HasSubstr("no object named 'cube'")));
  const ObjectPtr removed = r.remove("cube2");
  EXPECT_EQ(removed->id(), 3);
  EXPECT_EQ(r.find_by_id(3), nullptr);
}

TEST(ObjectRegistry, ABodyRebuiltUnderANewIdIsFoundByItInItsPlace) {
  ObjectRegistry r;
  auto a = fake("a", 1);
  r.add(a);
  r.add(fake("b", 2));
  // The id changes behind the registry's back, so a lookup must go by the object's present id and
  // not by the one it was added with.
  a->rebuild_body(7);
  EXPECT_EQ(r.find_by_id(1), nullptr);
  EXPECT_EQ(r.find_by_id(7), a.get());
  EXPECT_EQ(ids(r), (std::vector<int>{7, 2}));
}

TEST(ObjectRegistry, ChannelLookupsCheckTheirKeys) {
  ObjectRegistry r;
  r.add(fake("a", 1));
  auto bodiless = fake("none", -1);
  r.add(bodiless);
  EXPECT_EQ(r.at_id(Value(1)).name(), "a");
  EXPECT_EQ(r.at_name(Value("a")).id(), 1);
  // -1 is the id of the bodiless object just added, yet it must not be found by it. 1 << 40 does
  // not fit a 32-bit int and has to be reported as missing, not cut down to some other id.
  const std::pair<Value, const char*> bad_ids[] = {
      {Value("1"), "body ids are integers"}, {Value(1.0), "body ids are integers"},
      {Value(-1), "no object with body id -1"}, {Value(1LL << 40), "no object with body id"}};
  for (const auto& [key, message] : bad_ids) {
    try {
      r.at_id(key);
      ADD_FAILURE() << message;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
  EXPECT_THAT([&] { r.at_name(Value(1)); },
              ThrowsMessage<std::invalid_argument>(HasSubstr("object names are strings, got 1")));
  EXPECT_THAT([&] { r.at_name(Value("b")); }, ThrowsMessage<std::out_of_range>(HasSubstr("no object named 'b'")));
}

}  // namespace
}  // namespace vantorel
