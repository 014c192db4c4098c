-- TAK on lists: numbers are lists whose lengths stand for them, and the
-- comparison walks two lists side by side. BENCH_SIZE rounds of
-- mas(18l, 12l, 6l), adding up the length of each answer and its first
-- element. A pair is a two-element table {head, tail}; the empty list is nil.
local function listn(n)
  if n == 0 then return nil end
  return {n, listn(n - 1)}
end

local function shorterp(x, y)
  return y ~= nil and (x == nil or shorterp(x[2], y[2]))
end

local function mas(x, y, z)
  if not shorterp(y, x) then return z end
  return mas(mas(x[2], y, z), mas(y[2], z, x), mas(z[2], x, y))
end

local function length(l)
  local n = 0
  while l do n = n + 1; l = l[2] end
  return n
end

local l18, l12, l6 = listn(18), listn(12), listn(6)
local round, total = 0, 0
while round < BENCH_SIZE do
  local answer = mas(l18, l12, l6)
  total = (total + length(answer) + answer[1]) % 1000000007
  round = round + 1
end
print("checksum " .. total)
