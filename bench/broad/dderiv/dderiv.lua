-- Symbolic derivatives dispatched through property lists: the operator of
-- each expression carries, under dderiv, the function that derives it.
-- BENCH_SIZE rounds of five derivatives of one polynomial; the checksum adds
-- up the number of atoms and pairs of every answer. A pair is a two-element
-- table {head, tail}; the empty list is nil; a symbol is a string, and its
-- property list a table in props.
local props = {}

local function list(...)
  local t, l = {...}, nil
  for k = select("#", ...), 1, -1 do l = {t[k], l} end
  return l
end

local function is_atom(a) return type(a) ~= "table" end

local dderiv

local function deriv_list(a)
  if a == nil then return nil end
  return {dderiv(a[1]), deriv_list(a[2])}
end

local function deriv_aux_list(a)
  if a == nil then return nil end
  return {list("/", dderiv(a[1]), a[1]), deriv_aux_list(a[2])}
end

local function deriv_plus(a) return {"+", deriv_list(a)} end
local function deriv_minus(a) return {"-", deriv_list(a)} end
local function deriv_times(a) return list("*", {"*", a}, {"+", deriv_aux_list(a)}) end
local function deriv_divide(a)
  local x, y = a[1], a[2][1]
  return list("-", list("/", dderiv(x), y), list("/", x, list("*", y, y, dderiv(y))))
end

props["+"] = {dderiv = deriv_plus}
props["-"] = {dderiv = deriv_minus}
props["*"] = {dderiv = deriv_times}
props["/"] = {dderiv = deriv_divide}

dderiv = function(a)
  if is_atom(a) then
    if a == "X" then return 1 else return 0 end
  end
  local p = props[a[1]]
  local fn = p and p.dderiv
  if fn then return fn(a[2]) end
  return "ERROR"
end

local function tree_size(e)
  if is_atom(e) then return 1 end
  return 1 + tree_size(e[1]) + tree_size(e[2])
end

local expression = list("+", list("*", 3, "X", "X"), list("*", "A", "X", "X"), list("*", "B", "X"), 5,
                        list("/", "X", list("+", "X", 1)), list("-", "X", 2))
local round, total = 0, 0
while round < BENCH_SIZE do
  for _ = 1, 5 do
    total = total + tree_size(dderiv(expression))
  end
  total = total % 1000000007
  round = round + 1
end
print("checksum " .. total)
