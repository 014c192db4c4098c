-- Symbolic differentiation of sums and products with simplification.
-- BENCH_SIZE rounds: differentiate each of two expressions twice with
-- respect to x and add up the weights of the four results. An expression is
-- a number, a symbol (a string) or an operation {op, a, b}, which weighs as
-- the list (op a b) does in Lisp: 3 pairs, 1 for op, and a's and b's weights.
local function make_sum(a, b)
  if type(a) == "number" and type(b) == "number" then return a + b end
  if a == 0 then return b end
  if b == 0 then return a end
  return {"+", a, b}
end

local function make_product(a, b)
  if type(a) == "number" and type(b) == "number" then return a * b end
  if a == 0 or b == 0 then return 0 end
  if a == 1 then return b end
  if b == 1 then return a end
  return {"*", a, b}
end

local function deriv(e, v)
  local t = type(e)
  if t == "number" then return 0 end
  if t == "string" then if e == v then return 1 else return 0 end end
  if e[1] == "+" then
    return make_sum(deriv(e[2], v), deriv(e[3], v))
  end
  return make_sum(make_product(e[2], deriv(e[3], v)),
                  make_product(deriv(e[2], v), e[3]))
end

local function weight(e)
  local t = type(e)
  if t == "number" then return e end
  if t == "string" then return 1 end
  return 4 + weight(e[2]) + weight(e[3])
end

local e1 = {"+", {"*", 3, {"*", "x", "x"}}, {"+", {"*", "a", {"*", "x", "x"}}, {"+", {"*", "b", "x"}, 5}}}
local e2 = {"*", {"+", {"*", 3, "x"}, 1}, {"*", {"+", "x", "a"}, {"+", {"*", "x", {"*", "x", "x"}}, {"*", "b", "x"}}}}

local function round_weight()
  local d1, d2 = deriv(e1, "x"), deriv(e2, "x")
  return weight(d1) + weight(deriv(d1, "x")) + weight(d2) + weight(deriv(d2, "x"))
end

local round, total = 0, 0
while round < BENCH_SIZE do
  total = (total + round_weight()) % 1000000007
  round = round + 1
end
print("checksum " .. total)
