-- BENCH_SIZE rounds of: build a list of 100000 small integers, reverse it
-- into a fresh list, sum that. Element i of round r is (i + r) mod 1000.
-- A pair is a two-element table {head, tail}; the empty list is nil.
local function build_list(m, r)
  local l, i = nil, 0
  while i < m do
    l = {(i + r) % 1000, l}
    i = i + 1
  end
  return l
end

local function rev_list(l)
  local acc = nil
  while l do
    acc = {l[1], acc}
    l = l[2]
  end
  return acc
end

local function sum_list(l)
  local s = 0
  while l do
    s = s + l[1]
    l = l[2]
  end
  return s
end

local round, total = 0, 0
while round < BENCH_SIZE do
  total = (total + sum_list(rev_list(build_list(100000, round)))) % 1000000007
  round = round + 1
end
print("checksum " .. total)
