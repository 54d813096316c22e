/*
 * Joins the card number and customer fields with "#": card "12" with both fields empty stays "12".
 */
#include "credentials/CardText.h"

namespace credentials {

GString CardText::Compose(const GString& cardNumber, const GString& field2, const GString& field3) {
  GString extended = field2;
  if (!field3.IsEmpty()) extended = extended + "#" + field3;
  if (extended.IsEmpty()) return cardNumber;
  return cardNumber + "#" + extended;
}

}  // namespace credentials
