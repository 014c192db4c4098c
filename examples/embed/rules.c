/* Prices orders with the discount rules of rules.lsp. */
#include <stdio.h>
#include <string.h>

#include <quorvin.h>

/* One order to price; main copies each into a single shared struct that the host functions read. */
struct order {
  const char *customer;
  int items, total;
};

/* (TOTAL) and (ITEMS): the order being priced. */
static quorvin_status total(quorvin *q, size_t count, const quorvin_value *arguments,
                            quorvin_value *result, void *order) {
  (void)count, (void)arguments;
  *result = quorvin_integer(q, ((struct order *)order)->total);
  return QUORVIN_OK;
}

static quorvin_status items(quorvin *q, size_t count, const quorvin_value *arguments,
                            quorvin_value *result, void *order) {
  (void)count, (void)arguments;
  *result = quorvin_integer(q, ((struct order *)order)->items);
  return QUORVIN_OK;
}

int main(int argc, char **argv) {
  const struct order orders[] = {{"STAFF", 1, 30}, {"ALICE", 2, 150}, {"BOB", 7, 60}, {"CAROL", 1, 10}};
  struct order current;
  quorvin_result r;
  quorvin *q = quorvin_open(NULL, &r);
  /* On failure there is no interpreter to close, and the reason is in r.text. */
  if (q == NULL) {
    fprintf(stderr, "rules: %s\n", r.text);
    return 1;
  }
  /* Both functions get the address of current, not of a particular order, so whatever it holds at
     the time of a call is what they report. */
  quorvin_register(q, "TOTAL", 0, 0, total, &current);
  quorvin_register(q, "ITEMS", 0, 0, items, &current);
  const char *rules = argc > 1 ? argv[1] : "rules.lsp";
  /* An OK status with a NIL value also counts as failure, reported as a file that cannot be read;
     r.text is printed only for other statuses. */
  if (quorvin_eval_file(q, rules, &r) != QUORVIN_OK || quorvin_type_of(q, r.value) == QUORVIN_NIL) {
    fprintf(stderr, "rules: %s: %s\n", rules, r.status == QUORVIN_OK ? "cannot be read" : r.text);
    quorvin_close(q);
    return 1;
  }
  quorvin_release(q, r.value);
  quorvin_value discount = quorvin_symbol(q, "DISCOUNT", 8);
  for (size_t i = 0; i < sizeof orders / sizeof orders[0]; ++i) {
    /* Must come before the call: for BOB, (TOTAL) then gives 60 and (ITEMS) 7. */
    current = orders[i];
    quorvin_value customer = quorvin_symbol(q, current.customer, strlen(current.customer));
    int32_t percent;
    /* The conversion is tried only after a successful call, and percent is read only when both
       succeed; otherwise r.status tells a failed call from a non-integer result. */
    if (quorvin_call(q, discount, 1, &customer, &r) == QUORVIN_OK && quorvin_to_integer(q, r.value, &percent)) {
      printf("%-5s %d items, %3d: %2d%% off\n", current.customer, current.items, current.total, (int)percent);
    } else {
      printf("%-5s the rules failed: %s\n", current.customer, r.status == QUORVIN_OK ? "not a number" : r.text);
    }
    quorvin_release(q, r.value);
    quorvin_release(q, customer);
  }
  quorvin_release(q, discount);
  quorvin_close(q);
  return 0;
}
