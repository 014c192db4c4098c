-- Merge sort of a list of 2000 pseudo-random numbers (x := (75 x + 74) mod
-- 65537, seeded with the round): split by taking elements in turn, sort the
-- halves, merge them into a list built front to back. BENCH_SIZE rounds; the
-- checksum adds up each element of the sorted list times its position.
-- A pair is a two-element table {head, tail}; the empty list is nil.
local function random_list(k, x)
  local a = nil
  while k ~= 0 do
    x = (x * 75 + 74) % 65537
    a = {x, a}
    k = k - 1
  end
  return a
end

local function merge(a, b)
  local head = {nil, nil}
  local last = head
  while a and b do
    if a[1] <= b[1] then
      last[2] = a; last = a; a = a[2]
    else
      last[2] = b; last = b; b = b[2]
    end
  end
  last[2] = a or b
  return head[2]
end

local function msort(l)
  if l[2] == nil then return l end
  local odd, even = nil, nil
  while l do
    odd = {l[1], odd}
    l = l[2]
    if l then even = {l[1], even}; l = l[2] end
  end
  return merge(msort(odd), msort(even))
end

local function weigh(l)
  local s, i = 0, 1
  while l do
    s = (s + i * l[1]) % 1000000007
    i = i + 1
    l = l[2]
  end
  return s
end

local round, total = 0, 0
while round < BENCH_SIZE do
  total = (total + weigh(msort(random_list(2000, round)))) % 1000000007
  round = round + 1
end
print("checksum " .. total)
