-- A table kept as an association list: 100 keys (the names K0 to K99, made
-- once), 2000 updates a round, each of the key x mod 100 with x := (75 x +
-- 74) mod 65537: assoc finds the key's pair and its count goes up by one,
-- or a new pair goes in front. BENCH_SIZE rounds, each with a fresh table;
-- the checksum adds up the count each key reaches as it is met, and the
-- number of keys in each round's table. A pair is a two-element table
-- {head, tail}; the empty list is nil; a symbol is a string.
local function make_keys(k)
  local a = nil
  while k ~= 0 do
    k = k - 1
    a = {"K" .. k, a}
  end
  return a
end

local function nth_key(k, w)
  while k ~= 0 do
    w = w[2]
    k = k - 1
  end
  return w[1]
end

local function assoc(key, l)
  while l do
    if l[1][1] == key then return l[1] end
    l = l[2]
  end
  return nil
end

local function length(l)
  local n = 0
  while l do n = n + 1; l = l[2] end
  return n
end

local keys = make_keys(100)

local function fill_table(k, x, sum)
  local tbl = nil
  while k ~= 0 do
    x = (x * 75 + 74) % 65537
    local key = nth_key(x % 100, keys)
    local entry = assoc(key, tbl)
    if entry then
      entry[2] = entry[2] + 1
    else
      entry = {key, 1}
      tbl = {entry, tbl}
    end
    sum = (sum + entry[2]) % 1000000007
    k = k - 1
  end
  return (sum + length(tbl)) % 1000000007
end

local round, total = 0, 0
while round < BENCH_SIZE do
  total = fill_table(2000, round, total)
  round = round + 1
end
print("checksum " .. total)
