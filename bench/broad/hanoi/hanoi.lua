-- BENCH_SIZE rounds of the towers of Hanoi with 16 disks. A peg is a pair
-- whose car is its stack of disks (a list, smallest first); every move takes
-- the top disk off one stack and puts it on another. The checksum folds in
-- every disk moved and the disks on the target peg at the end of a round.
-- A pair is a two-element table {head, tail}; the empty list is nil.
local sum = 0

local function move_disk(from, to)
  local d = from[1][1]
  from[1] = from[1][2]
  to[1] = {d, to[1]}
  sum = (sum * 3 + d) % 1000003
end

local function hanoi(k, from, to, via)
  if k > 0 then
    hanoi(k - 1, from, via, to)
    move_disk(from, to)
    hanoi(k - 1, via, to, from)
  end
end

local function tower(k)
  local s = nil
  while k ~= 0 do
    s = {k, s}
    k = k - 1
  end
  return s
end

local function peg_sum(s)
  local t = 0
  while s do
    t = t * 2 + s[1]
    s = s[2]
  end
  return t
end

local round, total = 0, 0
while round < BENCH_SIZE do
  local pa, pb, pc = {tower(16), "A"}, {nil, "B"}, {nil, "C"}
  hanoi(16, pa, pb, pc)
  total = (total + sum + peg_sum(pb[1])) % 1000000007
  round = round + 1
end
print("checksum " .. total)
