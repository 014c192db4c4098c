-- The sieve of Eratosthenes on lists: the numbers 2 to 5000 in a list; its
-- first element is a prime, and the rest, with the multiples of that prime
-- taken out, is a new list built front to back, and sieved in turn.
-- BENCH_SIZE rounds; the checksum adds up the count and the sum of the
-- primes found in each. A pair is a two-element table {head, tail}; the
-- empty list is nil.
local function interval(lo, hi)
  local a = nil
  while hi >= lo do
    a = {hi, a}
    hi = hi - 1
  end
  return a
end

-- The elements of l that p does not divide, in their order, as a new list.
local function remove_multiples(p, l)
  local head = {nil, nil}
  local last = head
  while l do
    if l[1] % p ~= 0 then
      last[2] = {l[1], nil}
      last = last[2]
    end
    l = l[2]
  end
  return head[2]
end

local function sieve(l)
  local primes = nil
  while l do
    primes = {l[1], primes}
    l = remove_multiples(l[1], l[2])
  end
  return primes
end

local function check(l)
  local s = 0
  while l do
    s = s + 1 + l[1]
    l = l[2]
  end
  return s
end

local round, total = 0, 0
while round < BENCH_SIZE do
  total = (total + check(sieve(interval(2, 5000)))) % 1000000007
  round = round + 1
end
print("checksum " .. total)
