-- pandoc filter for the man pages: a Markdown document's own title becomes
-- DESCRIPTION and its sections move up a level (upper case, as man pages
-- name them); links keep their text only, since a man page cannot follow
-- a relative link. The heads in docs/man/ name their sections in capitals
-- already and are left as they are.
function Header(el)
  local text = pandoc.utils.stringify(el)
  if el.level == 1 then
    if text ~= text:upper() then
      return pandoc.Header(1, "DESCRIPTION")
    end
    return el
  end
  el.level = el.level - 1
  if el.level == 1 then
    el.content = {pandoc.Str(text:upper())}
  end
  return el
end

function Link(el)
  return el.content
end
