-- Destructive list operations: a list of ten lists is grown, cut and spliced
-- in place (a pair's head and tail overwritten) and with a hand-written
-- nconc, 600 steps with pieces of 50 elements a round. BENCH_SIZE rounds;
-- the checksum adds up the lengths of the ten lists and the numbers they
-- hold after each. A pair is a two-element table {head, tail}; the empty
-- list is nil, and so is NIL as an element.
local function make_nils(k)
  local a = nil
  while k ~= 0 do
    a = {nil, a}
    k = k - 1
  end
  return a
end

local function length(l)
  local n = 0
  while l do n = n + 1; l = l[2] end
  return n
end

local function last_pair(p)
  while p[2] do p = p[2] end
  return p
end

local function nconc2(p, q)
  if p == nil then return q end
  last_pair(p)[2] = q
  return p
end

-- Walks to the middle of a list (the tail taken half its length times),
-- writing v into every element it passes; the pair reached, nil for the
-- empty list, which has no pair to splice onto.
local function mark_half(p, v)
  local j = math.floor(length(p) / 2)
  while j ~= 0 do
    p[1] = v
    j = j - 1
    p = p[2]
  end
  return p
end

-- Cuts the list in the head of the pair q after half its length, writing v
-- into the elements kept; the part cut off (nil when none is kept).
local function cut_half(q, v)
  local k = math.floor(length(q[1]) / 2)
  if k == 0 then
    q[1] = nil
    return q[1]
  end
  local j, a = k, q[1]
  while j ~= 1 do
    a[1] = v
    j = j - 1
    a = a[2]
  end
  local rest = a[2]
  a[2] = nil
  return rest
end

local function destructive(n, m)
  local l, i = make_nils(10), n
  while i ~= 0 do
    if l[1] == nil then
      local ll = l
      while ll do
        if ll[1] == nil then ll[1] = {nil, nil} end
        nconc2(ll[1], make_nils(m))
        ll = ll[2]
      end
    else
      local l1, l2 = l, l[2]
      while l2 do
        local mid = mark_half(l2[1], i)
        local tail = cut_half(l1, i)
        if mid then mid[2] = tail end
        l1 = l1[2]
        l2 = l2[2]
      end
    end
    i = i - 1
  end
  return l
end

local function tally(l)
  local s = 0
  while l do
    local p = l[1]
    while p do
      s = s + 1
      if type(p[1]) == "number" then s = s + p[1] end
      p = p[2]
    end
    l = l[2]
  end
  return s
end

local round, total = 0, 0
while round < BENCH_SIZE do
  total = (total + tally(destructive(600, 50))) % 1000000007
  round = round + 1
end
print("checksum " .. total)
