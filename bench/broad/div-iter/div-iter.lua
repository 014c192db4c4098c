-- Dividing by two on lists, iteratively: a number is a list of that many
-- NILs, and halving keeps every other element. BENCH_SIZE rounds of four
-- halvings of a list of 200, adding up the lengths of the halves. A pair is
-- a two-element table {head, tail}; the empty list is nil, and so is the
-- NIL each element holds.
local function create_n(n)
  local a = nil
  while n ~= 0 do
    a = {nil, a}
    n = n - 1
  end
  return a
end

local function iterative_div2(l)
  local a = nil
  while l do
    a = {l[1], a}
    l = l[2][2]
  end
  return a
end

local function length(l)
  local n = 0
  while l do n = n + 1; l = l[2] end
  return n
end

local l200 = create_n(200)
local round, total = 0, 0
while round < BENCH_SIZE do
  total = total + length(iterative_div2(l200))
  total = total + length(iterative_div2(l200))
  total = total + length(iterative_div2(l200))
  total = (total + length(iterative_div2(l200))) % 1000000007
  round = round + 1
end
print("checksum " .. total)
