#pragma once

#include <string>
#include <string_view>
#include <vector>

// The ways a peer may hand a parser the same bytes: whole, cut in two at
// every position, and one byte at a time. A parser whose result depends on
// where its input was cut fails one of them; the name says which.
struct Delivery {
  std::string name;
  std::vector<std::string_view> pieces;
};

// Every delivery of text. The pieces point into text, which must outlive
// them.
inline std::vector<Delivery> EveryDelivery(std::string_view text) {
  std::vector<Delivery> deliveries;
  deliveries.push_back({"whole", {text}});
  for (size_t cut = 1; cut < text.size(); ++cut) {
    deliveries.push_back({"cut at " + std::to_string(cut), {text.substr(0, cut), text.substr(cut)}});
  }
  Delivery bytewise{"byte by byte", {}};
  for (size_t at = 0; at < text.size(); ++at) bytewise.pieces.push_back(text.substr(at, 1));
  deliveries.push_back(std::move(bytewise));
  return deliveries;
}

// Every delivery of text, and text between two empty pieces: for readers
// that must take a piece of no bytes as a call that changes nothing.
inline std::vector<Delivery> EveryDeliveryAndEmptyPieces(std::string_view text) {
  std::vector<Delivery> deliveries = EveryDelivery(text);
  deliveries.push_back({"between empty pieces", {text.substr(0, 0), text, text.substr(text.size())}});
  return deliveries;
}
